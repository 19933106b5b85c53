// What the helper says, as the end-to-end tests expect it: the reply sequences of a scan for the
// simulated cable's scenarios, and the help listing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_channel.h"

namespace e2e {

using Replies = std::vector<std::string>;

// The simulated cable's scenarios that the tests use, and what its cable and sensor report.
namespace scenario {
inline constexpr const char* kDefault = "";  // one cable; the readings change with every read
inline constexpr const char* kNoCable = "nocable";
inline constexpr const char* kReadError = "response=crc";
// One reading that never changes.
inline constexpr const char* kSteady = "readings=45.6/-10.1";
inline constexpr const char* kWholeNumbers = "readings=50/25";
inline constexpr const char* kSensorSerialZero = "readings=45.6/-10.1 serial=00000000";
inline constexpr const char* kCableSerial = "FTB4X2KQ";
inline constexpr const char* kSensorSerial = "123456789";
// The first two readings of the default scenario, as the helper reports them.
inline constexpr const char* kFirstReading = "45.2 21.7";
inline constexpr const char* kSecondReading = "45.3 21.7";
}  // namespace scenario

Replies NoCableScan();
Replies ReadErrorScan();
// A scan that found values other than those last reported: "ScanData" followed by `values`.
Replies ChangedScan(const std::string& values, bool withSensorSerial = true);
Replies UnchangedScan(bool withSensorSerial = true);
// The six help messages, byte for byte, in their order.
Replies HelpListing();

// `count` "Delay" commands with distinct periods, all long enough that no timer scan comes between
// their replies, which are the commands themselves.
Replies DelayCommands(int count);

// The replies up to the next "Delay …" reply, taken apart: the scans before it and the period it
// reported. Timer scans may come at any point between commands; the caller says what they must
// look like.
struct ScansAndDelay {
  std::vector<Replies> scans;
  std::optional<std::string> delay;  // the reply's period, or nullopt when it did not come
  Replies others;                    // anything that is neither a scan nor the reply
};
ScansAndDelay ReadUntilDelayReply(CommandChannel& channel);

}  // namespace e2e
