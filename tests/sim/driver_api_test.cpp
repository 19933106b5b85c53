// The driver functions of the simulated cable: device list, opening and closing, status codes, the
// injected call faults and the call trace.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <latch>
#include <sstream>
#include <thread>

#include "raw_cable.h"
#include "sim/ftd2xx_sim.h"

namespace {

// Four 32-bit fields, 16 bytes of serial number, 64 of description and a 64-bit handle: 16 + 16 +
// 64 + 8 = 104.
constexpr size_t kEntrySize = 104;
constexpr uint32_t kOpenByDescription = 2;
constexpr const char* kDescription = "C232HM-EDHSL-0";

// Fetches the device list into a buffer with room for the given number of entries. The count goes
// in as the room and comes back as whatever the driver reports, which can be larger. Bytes the
// driver leaves alone still hold 0xEE.
std::vector<uint8_t> ListEntries(uint32_t room, uint32_t* count) {
  std::vector<uint8_t> entries(room * kEntrySize + kEntrySize, 0xEE);  // one spare entry to spot overruns
  *count = room;
  EXPECT_EQ(FT_GetDeviceInfoList(entries.data(), count), ftdisim::kOk);
  return entries;
}

// Copies the bytes because an offset in the buffer need not be aligned for a direct read. The
// caller has to leave four bytes after the offset.
uint32_t UInt32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

uint64_t UInt64At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string TextAt(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes.data() + offset), size);
  // Without a NUL, find returns npos and substr keeps the whole field, so a full field is not cut.
  return text.substr(0, text.find('\0'));
}

TEST(DriverApi, DeviceListEntriesHoldTheCablesInTheDriversLayout) {
  ftdisim::Reset();
  ftdisim::CableSpec second;
  second.serialNumber = "0123456789ABCDEF";  // fills its field, with no NUL
  second.flags = 0;
  ftdisim::SetCables({ftdisim::CableSpec{}, second});
  uint64_t handle = 0;
  ASSERT_EQ(FT_Open(1, &handle), ftdisim::kOk);
  // A handle that needs more than 32 bits exposes code that stores it in a narrower type.
  EXPECT_GT(handle, 0xFFFFFFFFu);

  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
  ASSERT_EQ(count, 2u);
  const auto entries = ListEntries(2, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(UInt32At(entries, 0), 0x2u);
  EXPECT_EQ(UInt32At(entries, 4), 8u);
  EXPECT_EQ(UInt32At(entries, 8), 0x04036014u);
  EXPECT_EQ(UInt32At(entries, 12), 0x1121u);
  EXPECT_EQ(TextAt(entries, 16, 16), "FTB4X2KQ");
  EXPECT_EQ(TextAt(entries, 32, 64), kDescription);
  EXPECT_EQ(UInt64At(entries, 96), 0u);
  EXPECT_EQ(UInt32At(entries, kEntrySize), 0x1u);  // opened
  // Compares all 16 bytes of the field, since a serial number of this length leaves no room for a
  // terminator.
  EXPECT_EQ(std::string(entries.begin() + kEntrySize + 16, entries.begin() + kEntrySize + 32),
            "0123456789ABCDEF");
  EXPECT_EQ(UInt64At(entries, kEntrySize + 96), handle);
  // The spare entry begins at 2 * 104 = 208 and must be untouched.
  EXPECT_EQ(entries[2 * kEntrySize], 0xEE);
  FT_Close(handle);
}

TEST(DriverApi, ListCopiesNoMoreThanTheRoomButReportsEveryDevice) {
  ftdisim::Reset("twocables");
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
  const auto entries = ListEntries(1, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[kEntrySize], 0xEE);
  // One entry is copied although two are reported, so a caller has to limit itself to its own room
  // and not to the returned count.
  EXPECT_EQ(ftdisim::Calls().back().bytesOut.size(), kEntrySize);

  // The list is the driver's snapshot from the last FT_CreateDeviceInfoList.
  ftdisim::SetCables({});
  // The cables are gone, but the list is still the old one until it is created anew.
  ListEntries(2, &count);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
  EXPECT_EQ(count, 0u);
}

TEST(DriverApi, OverstatedCountGrowsOnlyTheNthListCallsCountNotWhatItCopies) {
  ftdisim::Reset();
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
  // Counted from here, the second list call reports 3 more than it should: 1 + 3 = 4. The calls
  // before and after it report 1.
  ftdisim::OverstateListCount(2, 3);
  ListEntries(1, &count);
  EXPECT_EQ(count, 1u);
  auto entries = ListEntries(2, &count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(TextAt(entries, 16, 16), "FTB4X2KQ");
  EXPECT_EQ(entries[kEntrySize], 0xEE) << "only the one listed device is copied, though there is room";
  EXPECT_EQ(ftdisim::Calls().back().results, std::vector<int64_t>{4});
  ListEntries(2, &count);
  EXPECT_EQ(count, 1u);
  // Calls are counted from 1, so 0 could match none and is refused.
  EXPECT_THROW(ftdisim::OverstateListCount(0, 1), std::invalid_argument);
}

TEST(DriverApi, OpenAndCloseAnswerWithTheDriversStatusCodes) {
  ftdisim::Reset("twocables");
  uint64_t first = 0;
  uint64_t other = 0;
  ASSERT_EQ(FT_OpenEx(kDescription, kOpenByDescription, &first), ftdisim::kOk);
  // An open cable is still found by its description, so the answer is "not opened" rather than
  // "not found". The second cable is reached by index instead.
  EXPECT_EQ(FT_OpenEx(kDescription, kOpenByDescription, &other), ftdisim::kDeviceNotOpened);
  EXPECT_EQ(FT_Open(0, &other), ftdisim::kDeviceNotOpened);
  EXPECT_EQ(FT_OpenEx("C232HM-DDHSL-0", kOpenByDescription, &other), ftdisim::kDeviceNotFound);
  EXPECT_EQ(FT_OpenEx(kDescription, 1, &other), ftdisim::kInvalidParameter);
  EXPECT_EQ(FT_OpenEx(kDescription, kOpenByDescription, nullptr), ftdisim::kInvalidParameter);
  // The two cables have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(FT_Open(2, &other), ftdisim::kDeviceNotFound);
  ASSERT_EQ(FT_Open(1, &other), ftdisim::kOk);
  EXPECT_NE(first, other);
  EXPECT_TRUE(ftdisim::Chip(0).open);

  int32_t waiting = 0;
  EXPECT_EQ(FT_GetQueueStatus(first, nullptr), ftdisim::kInvalidParameter);
  EXPECT_EQ(FT_SetBitMode(first, 0, 0x40), ftdisim::kInvalidParameter);
  EXPECT_EQ(FT_Close(first), ftdisim::kOk);
  // A closed handle stays invalid, for a second close as well as for other calls.
  EXPECT_EQ(FT_Close(first), ftdisim::kInvalidHandle);
  EXPECT_EQ(FT_GetQueueStatus(first, &waiting), ftdisim::kInvalidHandle);
  EXPECT_EQ(FT_ResetDevice(0), ftdisim::kInvalidHandle);
  EXPECT_FALSE(ftdisim::Chip(0).open);
  EXPECT_EQ(FT_Close(other), ftdisim::kOk);

  ftdisim::Reset("nocable");
  EXPECT_EQ(FT_OpenEx(kDescription, kOpenByDescription, &first), ftdisim::kDeviceNotFound);
}

TEST(DriverApi, NthCallFailsWithTheArmedStatusAndDoesNothing) {
  ftdisim::Reset();
  RawCable cable;
  // Of the three writes below, the one with 0xAB fails. The chip then sees 0xAA and 0x87 only,
  // which is why the answer is 0xFA 0xAA and nothing more is waiting.
  ftdisim::FailCall("FT_Write", 2, ftdisim::kIoError);
  int32_t written = -1;
  const uint8_t bad[] = {0xAA, 0xAB, 0x87};
  EXPECT_EQ(FT_Write(cable.Handle(), &bad[0], 1, &written), ftdisim::kOk);
  EXPECT_EQ(FT_Write(cable.Handle(), &bad[1], 1, &written), ftdisim::kIoError);
  EXPECT_EQ(FT_Write(cable.Handle(), &bad[2], 1, &written), ftdisim::kOk);
  EXPECT_EQ(cable.Answer(2), (Bytes{0xFA, 0xAA}));
  EXPECT_EQ(cable.Waiting(), 0);

  std::vector<ftdisim::CallRecord> writes;
  for (const auto& call : ftdisim::Calls()) {
    if (call.function == "FT_Write") {
      writes.push_back(call);
    }
  }
  ASSERT_GE(writes.size(), 3u);
  // Counted from the end, as the trace also holds the calls made while the cable was opened. The
  // failed call keeps the bytes it was given but has no results.
  const auto& failed = writes[writes.size() - 2];
  EXPECT_EQ(failed.bytesIn, Bytes{0xAB});
  EXPECT_EQ(failed.status, ftdisim::kIoError);
  EXPECT_TRUE(failed.results.empty());
}

TEST(DriverApi, NthCallStallsForTheArmedTimeWhileCallsMadeMeanwhileGoOn) {
  // Also the time within which the other thread's call must begin: far longer than a waiting thread takes.
  constexpr std::chrono::milliseconds kStall{1000};
  ftdisim::Reset();
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
  ftdisim::StallCall("FT_CreateDeviceInfoList", 2, kStall);
  // The first call since the stall was set returns without delay; the next one is due to stall.
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);

  // Two calls at once: whichever is the second since the stall was set stalls, and the other is made
  // during its stall.
  std::latch start(2);
  const auto list = [&start] {
    // Holds both threads until the other has arrived, so that their calls begin close together.
    start.arrive_and_wait();
    uint32_t listed = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&listed), ftdisim::kOk);
    EXPECT_EQ(listed, 1u);
  };
  std::thread one(list);
  std::thread other(list);
  one.join();
  other.join();
  const auto returned = std::chrono::steady_clock::now();

  const auto calls = ftdisim::Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Calls are listed in the order they return, while their time is when they began. The stalled
  // call therefore comes last but has the earlier time of the two.
  const auto& stalled = calls[3];
  EXPECT_LT(stalled.time, calls[2].time)
      << "the call made during the stall returned first: the stall held neither the lock nor that call";
  // Measured from the beginning of the stalled call to after both joins, so the stall must fit
  // inside it.
  EXPECT_GE(returned - stalled.time, kStall);
  EXPECT_THROW(ftdisim::StallCall("FT_Read", 1, std::chrono::milliseconds(-1)), std::invalid_argument);
}

TEST(DriverApi, ShortReadLeavesTheMissingByteQueued) {
  ftdisim::Reset();
  RawCable cable;
  cable.Write({0xAA, 0x87});
  ftdisim::ShortRead(1);
  Bytes buffer(2);
  int32_t read = 0;
  ASSERT_EQ(FT_Read(cable.Handle(), buffer.data(), 2, &read), ftdisim::kOk);
  // The call succeeds with one byte instead of two, so the status alone does not show that data is
  // missing. The rest can still be read.
  EXPECT_EQ(read, 1);
  EXPECT_EQ(buffer[0], 0xFA);
  EXPECT_EQ(cable.Answer(1), Bytes{0xAA});
}

TEST(DriverApi, ShortWriteSucceedsButTheLastByteNeverReachesTheChip) {
  ftdisim::Reset();
  RawCable cable;
  ftdisim::ShortWrite(1);
  const uint8_t bad[] = {0xAA, 0xAB};
  int32_t written = -1;
  ASSERT_EQ(FT_Write(cable.Handle(), bad, 2, &written), ftdisim::kOk);
  EXPECT_EQ(written, 1);
  // The trace shows the two bytes handed over, and its result shows the one accepted. A test that
  // looks only at the bytes would miss the loss.
  EXPECT_EQ(ftdisim::Calls().back().bytesIn, (Bytes{0xAA, 0xAB}));
  EXPECT_EQ(ftdisim::Calls().back().results, std::vector<int64_t>{1});
  // Sends the waiting answers at once, so an answer to 0xAB would have been counted below.
  cable.Write({0x87});
  EXPECT_EQ(cable.Answer(2), (Bytes{0xFA, 0xAA}));
  EXPECT_EQ(cable.Waiting(), 0) << "0xAB was answered";
  ASSERT_EQ(FT_Write(cable.Handle(), bad, 0, &written), ftdisim::kOk);
  EXPECT_EQ(written, 0);
}

TEST(DriverApi, InjectedBytesArriveAfterTheNthCallAndResetEmptiesTheQueue) {
  ftdisim::Reset();
  // Armed before the cable is opened, because the calls to be counted are made by the constructor.
  ftdisim::InjectReceive("FT_SetBitMode", 2, {0x55, 0x66});
  RawCable cable;  // switches the bit mode twice
  EXPECT_EQ(cable.Waiting(), 2);
  ASSERT_EQ(FT_ResetDevice(cable.Handle()), ftdisim::kOk);
  EXPECT_EQ(cable.Waiting(), 0);
  // An unknown function name is refused, so a misspelt fault cannot go unnoticed by never firing.
  EXPECT_THROW(ftdisim::InjectReceive("FT_Wirte", 1, {0x55}), std::invalid_argument);
  EXPECT_THROW(ftdisim::FailCall("FT_Write", 0, ftdisim::kIoError), std::invalid_argument);
}

TEST(DriverApi, CallTraceRecordsArgumentsBytesResultsAndStatus) {
  ftdisim::Reset();
  RawCable cable;
  // Drops the calls made while opening, so the first entry is the write below.
  ftdisim::ClearTrace();
  cable.Write({0xAA, 0x87});
  cable.Answer(2);

  const auto calls = ftdisim::Calls();
  // At least three, because the queue may be polled any number of times between the write and the
  // read.
  ASSERT_GE(calls.size(), 3u);
  const auto handle = static_cast<int64_t>(cable.Handle());
  EXPECT_EQ(calls.front().function, "FT_Write");
  // The arguments hold the handle and the size; the data itself is kept in bytesIn.
  EXPECT_EQ(calls.front().arguments, (std::vector<int64_t>{handle, 2}));
  EXPECT_EQ(calls.front().bytesIn, (Bytes{0xAA, 0x87}));
  EXPECT_EQ(calls.front().results, std::vector<int64_t>{2});
  EXPECT_EQ(calls.back().function, "FT_Read");
  EXPECT_EQ(calls.back().bytesOut, (Bytes{0xFA, 0xAA}));
  std::ostringstream text;
  text << calls.back();
  // The arguments come first, then the bytes out, the status after the arrow and the results in
  // brackets.
  EXPECT_EQ(text.str(), "FT_Read(" + std::to_string(handle) + ", 2) out=[FA AA] -> 0 [2]");
}

TEST(DriverApi, ProgramThreadAndTestThreadMayUseTheCableAtOnce) {
  ftdisim::Reset();
  std::thread program([] {
    RawCable cable;
    cable.SetUpI2C();
    for (int i = 0; i < 5; ++i) {
      // Checks only that a response came, since the other thread changes the readings in the
      // meantime and the values depend on timing.
      EXPECT_TRUE(cable.ReadRegisters(0x00, 4).has_value());
    }
  });
  for (int i = 0; i < 200; ++i) {
    // This copy, change and store is not one step, which is fine here because no other thread
    // stores sensor settings.
    auto sensor = ftdisim::Sensor();
    sensor.readings = {{40.0 + i % 10, 20.0}};
    ftdisim::SetSensor(sensor);
    ftdisim::Calls();
    ftdisim::BusTrace();
    ftdisim::Chip();
    ftdisim::SensorAwake();
  }
  program.join();
}

}  // namespace
