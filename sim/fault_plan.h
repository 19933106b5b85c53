// The faults armed for coming driver calls. It counts the calls of each driver function; a fault set for
// the nth call from now fires once, at that call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class FaultPlan {
 public:
  void FailCall(std::string_view function, unsigned nth, int32_t status);
  // Throws std::invalid_argument for a negative duration.
  void StallCall(std::string_view function, unsigned nth, std::chrono::milliseconds duration);
  void ShortRead(unsigned nth);
  void ShortWrite(unsigned nth);
  void OverstateListCount(unsigned nth, uint32_t extra);
  void InjectReceive(std::string_view function, unsigned nth, std::vector<uint8_t> bytes);
  void Clear();

  // Counts one call of `function`; returns its number, 1 for the first since the last Clear().
  uint64_t CountCall(std::string_view function);
  // The status armed for that call, if any.
  std::optional<int32_t> Failure(std::string_view function, uint64_t call);
  // How long that call waits before it does its work; zero for not at all. Stalls armed for one call add up.
  std::chrono::milliseconds Stall(std::string_view function, uint64_t call);
  bool IsShortRead(uint64_t readCall);
  bool IsShortWrite(uint64_t writeCall);
  // How many devices that list call reports beyond its list, if any.
  std::optional<uint32_t> Overstatement(uint64_t listCall);
  // The bytes to arrive right after that call; empty for none.
  std::vector<uint8_t> Injection(std::string_view function, uint64_t call);

 private:
  struct Armed {
    std::string function;
    uint64_t call;
    int32_t status;
    std::vector<uint8_t> bytes;
    uint32_t extra;
    std::chrono::milliseconds duration;
  };

  uint64_t Target(std::string_view function, unsigned nth) const;
  std::optional<Armed> Take(std::vector<Armed>& armed, std::string_view function, uint64_t call);

  std::map<std::string, uint64_t, std::less<>> mCalls;
  std::vector<Armed> mFailures;
  std::vector<Armed> mStalls;
  std::vector<Armed> mShortReads;
  std::vector<Armed> mShortWrites;
  std::vector<Armed> mOverstatements;
  std::vector<Armed> mInjections;
};
