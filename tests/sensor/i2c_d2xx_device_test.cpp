// The bus master against the simulated cable: device list, opening and closing, raw transfer and the
// MPSSE set-up.
#include "sensor/i2c_d2xx_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_cable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Node = I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE;

// Fills in the two text fields only; flags, type, id and locId keep the CableSpec defaults, so a
// test that looks at them sets them itself. The default description is the one
// HookedDevice::Create asks for, so a cable made from a serial number alone is found by it.
ftdisim::CableSpec Cable(std::string serialNumber, std::string description = kCable) {
  ftdisim::CableSpec cable;
  cable.serialNumber = std::move(serialNumber);
  cable.description = std::move(description);
  return cable;
}

// A subclass made the way AM2315 is made: it handles Error and, when given a result, implements
// SubClassInit, so that it sees what happens inside its own creation.
class HookedDevice : public I2CD2XXDevice {
 public:
  static std::shared_ptr<HookedDevice> Create(std::optional<bool> subClassInitResult,
                                              const std::string& description = kCable) {
    // The C++ constructor is private, which rules out std::make_shared, so the object is created
    // with new and handed to the shared_ptr at once.
    std::shared_ptr<HookedDevice> device(new HookedDevice(subClassInitResult));
    // The opening is a separate step after construction. By then the C++ constructor has attached
    // the handlers, so an error or a SubClassInit call during the opening is already observed.
    device->Constructor(description);
    return device;
  }

  ErrorLog errors;
  int subClassInitCalls = 0;

 private:
  // An empty optional leaves SubClassInit without a handler, which is a different case from a
  // handler that returns false. Error is attached first so that it is in place whatever follows.
  explicit HookedDevice(std::optional<bool> subClassInitResult) {
    errors.Attach(*this);
    if (subClassInitResult) {
      // The result is copied into the handler because the parameter is gone when the event fires.
      // Capturing this needs no ownership, as the event is a member of the same object.
      SubClassInit.Attach([this, result = *subClassInitResult] {
        ++subClassInitCalls;
        return result;
      });
    }
  }
};

// ---- device count and list ----

using DeviceListTest = SimCableTest;

// A count of zero must end the list function early: the trace shows that the driver's list call
// was never made.
TEST_F(DeviceListTest, NoDeviceGivesAnEmptyListWithoutFetchingIt) {
  ftdisim::SetCables({});
  EXPECT_EQ(I2CD2XXDevice::DeviceCount(), 0);
  EXPECT_TRUE(I2CD2XXDevice::DeviceInfoList().empty());
  EXPECT_TRUE(CallsNamed("FT_GetDeviceInfoList").empty());
}

TEST_F(DeviceListTest, DriverFailuresGiveMinusOneOrAnEmptyList) {
  struct Case {
    const char* function;
    unsigned nth;
  };
  // The count read by DeviceCount itself, each of the two counts of the list, and the list copy.
  for (const Case& c : {Case{"FT_CreateDeviceInfoList", 1}, Case{"FT_CreateDeviceInfoList", 2},
                        Case{"FT_GetDeviceInfoList", 1}}) {
    SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
    ftdisim::Reset();
    // The failure is armed for one call, counted from here. DeviceInfoList asks for the count
    // twice before it copies, so numbers 1 and 2 of FT_CreateDeviceInfoList hit different steps of
    // the same call.
    ftdisim::FailCall(c.function, c.nth, ftdisim::kIoError);
    EXPECT_TRUE(I2CD2XXDevice::DeviceInfoList().empty());
  }
  ftdisim::Reset();
  // A status of -7 shows that DeviceCount returns a fixed -1 and does not pass the driver's status
  // on. The next call succeeds again and finds the one cable that Reset provides.
  ftdisim::FailCall("FT_CreateDeviceInfoList", 1, -7);
  EXPECT_EQ(I2CD2XXDevice::DeviceCount(), -1);
  EXPECT_EQ(I2CD2XXDevice::DeviceCount(), 1);
}

// The second cable has a different value in each numeric field, so a getter that read the wrong
// offset would return a visibly wrong number.
TEST_F(DeviceListTest, TwoCablesGiveTheDriversEntriesByteForByteInItsOrder) {
  ftdisim::CableSpec second = Cable("FT0000000000002B", "Another cable");
  second.flags = 0x1;
  second.type = 5;
  second.id = 0x04036001;
  second.locId = 0x2231;
  ftdisim::SetCables({Cable("FTB4X2KQ"), second});

  EXPECT_EQ(I2CD2XXDevice::DeviceCount(), 2);
  ftdisim::ClearTrace();
  const std::vector<Node> list = I2CD2XXDevice::DeviceInfoList();
  ASSERT_EQ(list.size(), 2u);
  const std::vector<ftdisim::CallRecord> fetches = CallsNamed("FT_GetDeviceInfoList");
  ASSERT_EQ(fetches.size(), 1u);
  const std::vector<uint8_t>& entries = fetches[0].bytesOut;
  ASSERT_EQ(entries.size(), 2 * Node::kSize);
  // Record i takes the bytes from i * kSize up to (i + 1) * kSize of the driver's buffer.
  // Comparing whole records also covers fields without a getter check below.
  for (size_t i = 0; i < 2; ++i) {
    const std::string bytes = list[i].StringValue(true);
    EXPECT_EQ(bytes, std::string(entries.begin() + static_cast<ptrdiff_t>(i * Node::kSize),
                                 entries.begin() + static_cast<ptrdiff_t>((i + 1) * Node::kSize)));
  }
  EXPECT_EQ(list[1].Flags(), 0x1u);
  EXPECT_EQ(list[1].Type(), 5u);
  EXPECT_EQ(list[1].ID(), 0x04036001u);
  EXPECT_EQ(list[1].LocId(), 0x2231u);
  // A serial number of 16 characters fills its field: the whole field is the value.
  EXPECT_EQ(list[1].SerialNumber(), "FT0000000000002B");
  // Text getters return the full field width including the NUL padding: 8 characters plus 8 NULs
  // make 16 here. On the next line, 14 is the length of kCable in a field of 64, so it has to
  // change together with that constant.
  EXPECT_EQ(list[0].SerialNumber(), std::string("FTB4X2KQ") + std::string(8, '\0'));
  EXPECT_EQ(list[0].Description(), kCable + std::string(64 - 14, '\0'));
}

// The buffer is sized by the earlier count, while the driver reports its own count with the list.
// With room for 2 and a reported 1002, the result must hold 2 records; trusting the reported count
// would read past the buffer.
TEST_F(DeviceListTest, ACountBeyondTheRoomTakesOnlyTheRecordsTheBufferHolds) {
  struct Case {
    const char* name;
    size_t cables;
    uint32_t extra;  // devices the list call counts beyond the list made by the count calls
  };
  const Case cases[] = {
      {"a cable plugged in before the list call", 1, 1},
      {"many counted beside two listed", 2, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ftdisim::Reset();
    std::vector<ftdisim::CableSpec> cables;
    for (size_t i = 0; i < c.cables; ++i) {
      cables.push_back(Cable("FTSERIAL" + std::to_string(i)));
    }
    ftdisim::SetCables(cables);
    ftdisim::OverstateListCount(1, c.extra);
    const std::vector<Node> list = I2CD2XXDevice::DeviceInfoList();
    const std::vector<ftdisim::CallRecord> fetches = CallsNamed("FT_GetDeviceInfoList");
    // These assertions check the scenario itself: one fetch was made, the room passed in was the
    // real number of cables, and the count that came back was larger. Without them the size check
    // below could pass with no overstatement at all.
    ASSERT_EQ(fetches.size(), 1u);
    ASSERT_EQ(fetches[0].arguments, std::vector<int64_t>{static_cast<int64_t>(c.cables)}) << "the room";
    ASSERT_EQ(fetches[0].results, std::vector<int64_t>{static_cast<int64_t>(c.cables + c.extra)});
    ASSERT_EQ(list.size(), c.cables);
    for (size_t i = 0; i < c.cables; ++i) {
      // "FTSERIAL" and one digit make 9 characters, so 7 NULs fill the field of 16. This holds
      // only while the index has a single digit.
      EXPECT_EQ(list[i].SerialNumber(), "FTSERIAL" + std::to_string(i) + std::string(7, '\0'));
    }
  }
}

// The bool argument selects the byte order, true for little-endian. The swap works per numeric
// field: four-byte numbers and the eight-byte handle are reversed in place, and the text from byte
// 16 to 95 stays as it is.
TEST_F(DeviceListTest, StringValueAndEndianSwap) {
  std::string bytes(Node::kSize, '\0');
  bytes[0] = 0x01;                      // Flags 1
  bytes[4] = 0x08;                      // Type 8
  bytes[16] = 'A';                      // serial number "A"
  bytes[32] = 'B';                      // description "B"
  // The two ends of the handle get different values so that the swap can be followed: 0x11 must
  // move from byte 96 to 103 and 0x77 the other way.
  bytes[96] = 0x11, bytes[103] = 0x77;  // ftHandle
  Node node;
  EXPECT_EQ(node.StringValue(true), std::string(Node::kSize, '\0')) << "a new record is all zero";
  node.SetStringValue(true, bytes);

  const std::string little = node.StringValue(true);
  const std::string big = node.StringValue(false);
  EXPECT_EQ(little, bytes);
  // The explicit length of 8 is needed because the expected text starts with NUL and would
  // otherwise become an empty string.
  EXPECT_EQ(big.substr(0, 8), std::string("\0\0\0\x01\0\0\0\x08", 8));
  EXPECT_EQ(big.substr(16, 80), bytes.substr(16, 80)) << "text fields are not swapped";
  EXPECT_EQ(static_cast<uint8_t>(big[96]), 0x77);
  EXPECT_EQ(static_cast<uint8_t>(big[103]), 0x11);
  EXPECT_EQ(node.StringValue(true), bytes) << "a get leaves the record unchanged";
  EXPECT_EQ(node.Flags(), 1u);

  Node restored;
  restored.SetStringValue(false, big);
  EXPECT_EQ(restored.StringValue(true), bytes) << "a set undoes the get with the same byte order";

  // Unlike a get, this changes the record itself. Applying it a second time restores the original,
  // since reversing the bytes of a field is its own inverse.
  node.EndianSwap();
  EXPECT_EQ(node.StringValue(true), big);
  EXPECT_EQ(node.SerialNumber(), bytes.substr(16, 16));
  node.EndianSwap();
  EXPECT_EQ(node.StringValue(true), bytes);
}

// The check needs a process of its own, because this one runs with the simulated driver library.
// Removing LD_LIBRARY_PATH hides that library from the probe, and the quotes keep a path with
// spaces in one piece.
TEST(MissingDriverTest, BindingFailureNamesFunctionAndLibrary) {
  // A process without the simulated cable: the driver library cannot be found there.
  const std::string command = std::string("env -u LD_LIBRARY_PATH '") + MISSING_DRIVER_PROBE + "' 2>&1";
  FILE* probe = popen(command.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  std::string output;
  char chunk[256];
  // fread returns 0 at the end of the output, which ends the loop. Appending with an explicit
  // length matters because chunk is not NUL-terminated.
  while (size_t n = fread(chunk, 1, sizeof chunk, probe)) {
    output.append(chunk, n);
  }
  // The pipe is closed before any of the checks, so the child process is collected on the skip
  // path too.
  const int status = pclose(probe);
  // An installed driver can be found without LD_LIBRARY_PATH, and then there is no binding failure
  // to observe.
  if (output.find("driver present") != std::string::npos) {
    GTEST_SKIP() << "a D2XX driver library is installed on this machine";
  }
  // A status of 0 means that the probe ended normally, so the binding failure was reported to it
  // and did not end the process.
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "DeviceCount: FT_CreateDeviceInfoList libftd2xx.1.4.16.dylib\n"
            "Create: FT_OpenEx libftd2xx.1.4.16.dylib\n");
}

// ---- opening and closing ----

using DeviceObjectTest = SimCableTest;

// The failing open stops the creation at its first step. The object still exists, with empty
// properties, and the subclass is not asked to initialize.
TEST_F(DeviceObjectTest, NoDeviceWithTheDescription) {
  ftdisim::SetCables({Cable("FTB4X2KQ", "Some other cable")});
  std::shared_ptr<HookedDevice> device = HookedDevice::Create(true);
  EXPECT_THAT(device->errors.Records(),
              ElementsAre(ErrorReport{ftdisim::kDeviceNotFound, "I2CD2XXDevice.Constructor"}));
  EXPECT_FALSE(device->Initialized());
  EXPECT_EQ(device->SerialNumber(), "");
  EXPECT_EQ(device->Description(), "");
  EXPECT_EQ(device->DeviceName(), "");
  EXPECT_EQ(device->subClassInitCalls, 0);
  EXPECT_THAT(CallNames(), ElementsAre("FT_OpenEx")) << "no list search after a failed open";

  // Opened is normally delivered by a pending call after creation, so a pass is run here to show
  // that a failed opening has queued none.
  int opened = 0;
  device->Opened.Attach([&opened] { ++opened; });
  RunPendingCalls();
  EXPECT_EQ(opened, 0);
  ftdisim::ClearTrace();
  device.reset();
  EXPECT_TRUE(ftdisim::Calls().empty()) << "releasing an unopened device calls no driver function";
}

// An open by description yields a handle but no serial number, so the device looks its entry up in
// the list afterwards. The cases fix how entries are compared: NUL padding and letter case are
// ignored, a longer text is no match, and the first hit wins.
TEST_F(DeviceObjectTest, OpensByDescriptionAndTakesTheFirstMatchingEntry) {
  struct Case {
    const char* name;
    std::vector<ftdisim::CableSpec> cables;
    const char* expectedSerial;
  };
  const std::vector<Case> cases = {
      {"the entry padded with NUL bytes matches", {Cable("FTONE")}, "FTONE"},
      {"a longer description does not match",
       {Cable("FTLONG", "C232HM-EDHSL-0X"), Cable("FTRIGHT")},
       "FTRIGHT"},
      {"letter case does not count", {Cable("FTLOWER", "c232hm-edhsl-0"), Cable("FTUPPER")}, "FTLOWER"},
      {"two cables share the description", {Cable("FTFIRST"), Cable("FTSECOND")}, "FTFIRST"},
      {"a 16-character serial number", {Cable("FT0123456789ABCD")}, "FT0123456789ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ftdisim::Reset();
    ftdisim::SetCables(c.cables);
    std::shared_ptr<HookedDevice> device = HookedDevice::Create(true);
    EXPECT_TRUE(device->errors.Records().empty());
    ASSERT_TRUE(device->Initialized());
    EXPECT_EQ(device->SerialNumber(), c.expectedSerial);
    // The handle kept by the device must be the one that the driver returned from the open call.
    EXPECT_EQ(device->Handle(), CallsNamed("FT_OpenEx").at(0).results.at(0));
    const std::vector<uint8_t> passed = CallsNamed("FT_OpenEx").at(0).bytesIn;
    // Going through c_str() cuts the passed bytes at the first NUL, so a terminator sent along
    // with the description does not disturb the comparison.
    EXPECT_EQ(std::string(passed.begin(), passed.end()).c_str(), std::string(kCable));
    EXPECT_EQ(CallsNamed("FT_OpenEx").at(0).arguments, std::vector<int64_t>{2}) << "open by description";
  }
}

// DeviceName gives the same text as Description, and Type is the number from the list entry
// converted to the enumeration.
TEST_F(DeviceObjectTest, PropertiesDescribeTheOpenedCable) {
  ftdisim::CableSpec cable = Cable("FTB4X2KQ");
  cable.type = 8;
  ftdisim::SetCables({cable});
  std::shared_ptr<HookedDevice> device = HookedDevice::Create(true);
  EXPECT_EQ(device->Description(), kCable);
  EXPECT_EQ(device->DeviceName(), kCable);
  EXPECT_EQ(device->Type(), static_cast<I2CD2XXDevice::DeviceType>(8));
  EXPECT_NE(device->Handle(), 0);
}

// SubClassInit runs inside the creation and its result decides about Opened: true suppresses the
// event, while false or a missing handler lets it follow. In all three cases the device stays
// initialized, so a failed subclass set-up does not undo the opening.
TEST_F(DeviceObjectTest, OpenedFollowsOnceAfterCreationUnlessSubClassInitSucceeds) {
  struct Case {
    const char* name;
    std::optional<bool> subClassInit;
    int expectedOpened;
  };
  for (const Case& c : {Case{"set-up succeeds", true, 0}, Case{"set-up fails", false, 1},
                        Case{"nobody implements it", std::nullopt, 1}}) {
    SCOPED_TRACE(c.name);
    ftdisim::Reset();
    std::shared_ptr<HookedDevice> device = HookedDevice::Create(c.subClassInit);
    EXPECT_EQ(device->subClassInitCalls, c.subClassInit ? 1 : 0);
    int opened = 0;
    // Attached after the creation returned, and still in time: Opened comes from a later pass.
    device->Opened.Attach([&opened] { ++opened; });
    // The first pass delivers the event if there is one; the second shows that it is not delivered
    // again.
    RunPendingCalls();
    RunPendingCalls();
    EXPECT_EQ(opened, c.expectedOpened);
    EXPECT_TRUE(device->Initialized());
  }
}

// The plain device has no SubClassInit handler, so an Opened call is still pending when the last
// owner lets go. That call must not hold a shared_ptr, or the cable would stay open until the next
// pass, and it must cope with the device being gone when it runs.
TEST_F(DeviceObjectTest, AReleasedDeviceIsNeitherKeptOpenNorTouchedByItsPendingOpened) {
  std::shared_ptr<I2CD2XXDevice> device = I2CD2XXDevice::Create(kCable);
  ASSERT_TRUE(device->Initialized());
  std::weak_ptr<I2CD2XXDevice> watch = device;
  device.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(CallNames().back(), "FT_Close") << "closed at the release, not after the deferred call";
  RunPendingCalls();
}

TEST_F(DeviceObjectTest, ReleaseResetsTheBitModeAndCloses) {
  std::shared_ptr<I2CD2XXDevice> device = I2CD2XXDevice::Create(kCable);
  // The handle is read before the release because the trace is compared with it after the device
  // no longer exists.
  const int64_t handle = device->Handle();
  ftdisim::ClearTrace();
  device.reset();
  const std::vector<ftdisim::CallRecord> calls = ftdisim::Calls();
  // Both calls use the handle, so the bit mode has to be reset before the close makes the handle
  // invalid.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, "FT_SetBitMode");
  EXPECT_EQ(calls[0].arguments, (std::vector<int64_t>{handle, 0, 0}));
  EXPECT_EQ(calls[1].function, "FT_Close");
  EXPECT_EQ(calls[1].arguments, std::vector<int64_t>{handle});
  EXPECT_FALSE(ftdisim::Chip().open);
}

// Release has nobody left to report to, so failures stay silent. A failed bit mode reset must not
// skip FT_Close either, or the driver would keep the cable open.
TEST_F(DeviceObjectTest, CloseFailuresAreIgnored) {
  std::shared_ptr<I2CD2XXDevice> device = I2CD2XXDevice::Create(kCable);
  ErrorLog errors;
  errors.Attach(*device);
  ftdisim::FailCall("FT_SetBitMode", 1, ftdisim::kIoError);
  ftdisim::FailCall("FT_Close", 1, ftdisim::kIoError);
  ftdisim::ClearTrace();
  // The explicit reset ends the device while errors still exists. Left to the end of the scope,
  // errors would be destroyed first, being declared later.
  device.reset();
  EXPECT_THAT(CallNames(), ElementsAre("FT_SetBitMode", "FT_Close"));
  EXPECT_TRUE(errors.Records().empty());
}

// A negative status shows whether the value goes through an unsigned type on its way: as a 32-bit
// unsigned number, -5 would arrive as 4294967291.
TEST_F(DeviceObjectTest, ADriverStatusReachesTheHandlerWithItsSign) {
  ftdisim::FailCall("FT_OpenEx", 1, -5);
  std::shared_ptr<HookedDevice> device = HookedDevice::Create(true);
  EXPECT_THAT(device->errors.Records(), ElementsAre(ErrorReport{-5, "I2CD2XXDevice.Constructor"}));
  EXPECT_FALSE(device->Initialized());
}

// Without a description the choice must be unambiguous, so with 0 or 2 cables the creation gives
// up before calling FT_Open. With the single cable that Reset provides, it opens index 0.
TEST_F(DeviceObjectTest, OpenWithoutDescriptionNeedsExactlyOneDevice) {
  for (size_t cables : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(cables) + " cables");
    ftdisim::Reset();
    ftdisim::SetCables(std::vector<ftdisim::CableSpec>(cables, Cable("FTB4X2KQ")));
    std::shared_ptr<I2CD2XXDevice> device = I2CD2XXDevice::Create();
    EXPECT_FALSE(device->Initialized());
    EXPECT_EQ(device->SerialNumber(), "");
    EXPECT_TRUE(CallsNamed("FT_Open").empty());
  }

  ftdisim::Reset();
  std::shared_ptr<I2CD2XXDevice> device = I2CD2XXDevice::Create();
  EXPECT_TRUE(device->Initialized());
  EXPECT_EQ(CallsNamed("FT_Open").at(0).arguments, std::vector<int64_t>{0});
  int opened = 0;
  device->Opened.Attach([&opened] { ++opened; });
  RunPendingCalls();
  EXPECT_EQ(opened, 1);
}

// This path reads the list entry before it opens, the reverse of opening by description. A serial
// number is therefore no sign of an open device; Initialized is. The release makes no driver call
// because nothing was opened.
TEST_F(DeviceObjectTest, OpenWithoutDescriptionThatFailsKeepsTheListEntry) {
  ftdisim::FailCall("FT_Open", 1, ftdisim::kDeviceNotOpened);
  std::shared_ptr<I2CD2XXDevice> device = I2CD2XXDevice::Create();
  EXPECT_FALSE(device->Initialized());
  EXPECT_EQ(device->SerialNumber(), "FTB4X2KQ");
  ftdisim::ClearTrace();
  device.reset();
  EXPECT_TRUE(ftdisim::Calls().empty());
}

// ---- raw transfer ----

class RawTransferTest : public SimCableTest {
 protected:
  // The error log is attached after the opening, so it holds only what the test itself causes.
  // Clearing the trace likewise removes the calls made by the creation.
  void SetUp() override {
    SimCableTest::SetUp();
    device = I2CD2XXDevice::Create(kCable);
    ASSERT_TRUE(device->Initialized());
    errors.Attach(*device);
    ftdisim::ClearTrace();
  }

  // Declared first, so that it outlives the device.
  ErrorLog errors;
  std::shared_ptr<I2CD2XXDevice> device;
};

TEST_F(RawTransferTest, AListGoesToTheDriverInOneWriteInListOrder) {
  std::vector<uint8_t> data;
  // The bytes run from 0xC0 to 0xEF without repetition, so a lost, doubled or swapped byte changes
  // the comparison.
  for (uint8_t i = 0; i < 48; ++i) {
    data.push_back(static_cast<uint8_t>(0xC0 + i));
  }
  EXPECT_TRUE(device->WriteToDevice(data));
  EXPECT_TRUE(device->WriteToDevice({0x85, 0x84}));
  ASSERT_EQ(CallsNamed("FT_Write").size(), 2u);
  EXPECT_EQ(Writes()[0], data);
  EXPECT_EQ(CallsNamed("FT_Write")[0].arguments, (std::vector<int64_t>{device->Handle(), 48}));
  EXPECT_THAT(Writes()[1], ElementsAre(0x85, 0x84));

  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->WriteToDevice({0x85}));
  EXPECT_THAT(errors.Records(),
              ElementsAre(ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.WriteToDevice Write"}));
}

// WriteToDevice judges by the driver's status alone. Here one of two bytes is written and the
// result is still true, so a caller cannot take true as proof that every byte went out.
TEST_F(RawTransferTest, AWriteTheDriverReportsAsSuccessfulSucceedsWhateverItWrote) {
  ftdisim::ShortWrite(1);
  EXPECT_TRUE(device->WriteToDevice({0x85, 0x84}));
  EXPECT_EQ(CallsNamed("FT_Write").at(0).results, std::vector<int64_t>{1}) << "one of two bytes written";
  EXPECT_TRUE(errors.Records().empty());
  EXPECT_EQ(CallsNamed("FT_Write").size(), 1u) << "the rest is not sent again";
}

TEST_F(RawTransferTest, ReadBytesDeliversExactlyTheCountOrNothing) {
  PreloadReceive(*device, {1, 2, 3, 4, 5});
  std::optional<ByteBuffer> bytes = device->ReadBytes(2);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->Left(2), "\x01\x02");

  // Three bytes are still queued at this point, so the short delivery comes from the simulated
  // fault and not from an empty queue. The partial data is withheld, and error 1001 is reported in
  // place of a driver status.
  ftdisim::ShortRead(1);
  EXPECT_FALSE(device->ReadBytes(2));
  ftdisim::FailCall("FT_Read", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->ReadBytes(1));
  EXPECT_THAT(errors.Records(), ElementsAre(ErrorReport{1001, "I2CD2XXDevice.ReadBytes"},
                                            ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.ReadBytes"}));
  EXPECT_EQ(CallsNamed("FT_Read").back().arguments, (std::vector<int64_t>{device->Handle(), 1}));
}

// The count is both input and output. Success stores the number of bytes waiting, so asking for 2
// with 3 queued gives 3; a time-out leaves the 2 unchanged and reports 1000. A time-out of 0 still
// polls once.
TEST_F(RawTransferTest, WaitForBytesEndings) {
  struct Case {
    const char* name;
    std::vector<uint8_t> waiting;
    int64_t timeoutMs;
    bool expectedResult;
    int64_t expectedCount;
    std::vector<ErrorReport> expectedErrors;
  };
  const std::vector<Case> cases = {
      {"exactly the count waiting", {0xFA, 0xAA}, 5000, true, 2, {}},
      {"more waiting at the time-out", {0x01, 0xFA, 0xAA}, 0, true, 3, {}},
      {"fewer waiting at the time-out", {0xFA}, 0, false, 2, {{1000, "I2CD2XXDevice.WaitForBytes"}}},
      {"none waiting at the time-out", {}, 0, false, 2, {{1000, "I2CD2XXDevice.WaitForBytes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one device and nothing here reads the waiting bytes, so the queue is emptied
    // first. The trace is cleared only after the preload, which leaves the polls of WaitForBytes
    // alone in it.
    ASSERT_TRUE(device->ClearInputQueue());
    if (!c.waiting.empty()) {
      PreloadReceive(*device, c.waiting);
    }
    errors.Clear();
    ftdisim::ClearTrace();
    int64_t count = 2;
    EXPECT_EQ(device->WaitForBytes(count, c.timeoutMs), c.expectedResult);
    EXPECT_EQ(count, c.expectedCount);
    EXPECT_EQ(errors.Records(), c.expectedErrors);
    EXPECT_THAT(CallNames(), ElementsAre("FT_GetQueueStatus")) << "one poll";
  }
}

TEST_F(RawTransferTest, WaitForBytesPollsUntilTheCountArrives) {
  // The bytes arrive right after the third poll has seen an empty queue, so the fourth is the
  // first that can find them. The 5000 ms are an upper limit, not a fixed delay.
  ftdisim::InjectReceive("FT_GetQueueStatus", 3, {0xFA, 0xAA});
  int64_t count = 2;
  EXPECT_TRUE(device->WaitForBytes(count, 5000));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(CallsNamed("FT_GetQueueStatus").size(), 4u) << "three empty polls, then the match";
  EXPECT_TRUE(errors.Records().empty());
}

// Enough bytes are waiting for a later poll to succeed, yet the first failure ends the wait. The
// driver status is the only report; no time-out error is added, and the count keeps its value.
TEST_F(RawTransferTest, WaitForBytesStopsAfterAFailedPoll) {
  PreloadReceive(*device, {0xFA, 0xAA, 0x00});
  ftdisim::ClearTrace();
  ftdisim::FailCall("FT_GetQueueStatus", 1, ftdisim::kIoError);
  int64_t count = 2;
  EXPECT_FALSE(device->WaitForBytes(count, 5000));
  EXPECT_EQ(count, 2);
  EXPECT_THAT(CallNames(), ElementsAre("FT_GetQueueStatus"));
  EXPECT_THAT(errors.Records(), ElementsAre(ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.WaitForBytes"}));
}

TEST_F(RawTransferTest, QueueStatusAndClearInputQueue) {
  EXPECT_EQ(device->QueueStatus(), 0);
  EXPECT_TRUE(device->ClearInputQueue());
  EXPECT_TRUE(CallsNamed("FT_Read").empty()) << "nothing to read from an empty queue";

  PreloadReceive(*device, {1, 2, 3});
  EXPECT_EQ(device->QueueStatus(), 3);
  // A second preload adds to the queue, so 3 and 2 bytes are removed by a single read of 5.
  PreloadReceive(*device, {4, 5});
  EXPECT_TRUE(device->ClearInputQueue());
  ASSERT_EQ(CallsNamed("FT_Read").size(), 1u);
  EXPECT_EQ(CallsNamed("FT_Read")[0].arguments, (std::vector<int64_t>{device->Handle(), 5}));
  EXPECT_EQ(device->QueueStatus(), 0);
  EXPECT_TRUE(errors.Records().empty());

  // On failure QueueStatus returns 0, the same as for an empty queue; only the Error event tells
  // the two apart.
  ftdisim::FailCall("FT_GetQueueStatus", 1, ftdisim::kIoError);
  EXPECT_EQ(device->QueueStatus(), 0);
  ftdisim::FailCall("FT_GetQueueStatus", 1, ftdisim::kInvalidHandle);
  EXPECT_FALSE(device->ClearInputQueue());
  PreloadReceive(*device, {1});
  // ClearInputQueue fetches the waiting bytes through ReadBytes, so a failed read is reported
  // under that name, while a failed status query carries its own.
  ftdisim::FailCall("FT_Read", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->ClearInputQueue());
  EXPECT_THAT(errors.Records(),
              ElementsAre(ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.QueueStatus.Get"},
                          ErrorReport{ftdisim::kInvalidHandle, "I2CD2XXDevice.ClearInputQueue"},
                          ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.ReadBytes"}));
}

// ---- MPSSE set-up ----

using MPSSESetupTest = RawTransferTest;

// FT_GetQueueStatus comes from emptying the input queue after the reset; no read follows because
// nothing is waiting. The bit mode is first reset with 0 and then set to 2, which selects MPSSE.
TEST_F(MPSSESetupTest, EnableMPSSEMakesTheDriverSettingsInOrder) {
  EXPECT_TRUE(device->EnableMPSSE());
  const int64_t h = device->Handle();
  std::vector<std::pair<std::string, std::vector<int64_t>>> calls;
  for (const ftdisim::CallRecord& call : ftdisim::Calls()) {
    calls.emplace_back(call.function, call.arguments);
  }
  using Call = std::pair<std::string, std::vector<int64_t>>;
  EXPECT_THAT(
      calls, ElementsAre(Call{"FT_ResetDevice", {h}}, Call{"FT_GetQueueStatus", {h}},
                         Call{"FT_SetUSBParameters", {h, 65536, 65535}}, Call{"FT_SetChars", {h, 0, 0, 0, 0}},
                         Call{"FT_SetTimeouts", {h, 0, 5000}}, Call{"FT_SetLatencyTimer", {h, 1}},
                         Call{"FT_SetBitMode", {h, 0, 0}}, Call{"FT_SetBitMode", {h, 0, 2}}));
  EXPECT_TRUE(ftdisim::Chip().mpsse);
  EXPECT_TRUE(errors.Records().empty());
}

// FT_SetBitMode appears twice because its first call resets the mode and its second selects MPSSE,
// each with its own message. The queue query is left out, as its failure does not end the set-up.
// One device serves all cases, since each attempt starts over with FT_ResetDevice.
TEST_F(MPSSESetupTest, EachFailingStepOfEnableMPSSEEndsItWithItsMessage) {
  struct Case {
    const char* function;
    unsigned nth;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"FT_ResetDevice", 1, "I2CD2XXDevice.EnableMPSSE Reset"},
      {"FT_SetUSBParameters", 1, "I2CD2XXDevice.EnableMPSSE Set USB"},
      {"FT_SetChars", 1, "I2CD2XXDevice.EnableMPSSE Set Chars"},
      {"FT_SetTimeouts", 1, "I2CD2XXDevice.EnableMPSSE Set Timeouts"},
      {"FT_SetLatencyTimer", 1, "I2CD2XXDevice.EnableMPSSE Set Latency"},
      {"FT_SetBitMode", 1, "I2CD2XXDevice.EnableMPSSEReset Bitmode"},
      {"FT_SetBitMode", 2, "I2CD2XXDevice.EnableMPSSE Set Bitmode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ftdisim::ClearTrace();
    errors.Clear();
    ftdisim::FailCall(c.function, c.nth, ftdisim::kIoError);
    EXPECT_FALSE(device->EnableMPSSE());
    EXPECT_THAT(errors.Records(), ElementsAre(ErrorReport{ftdisim::kIoError, c.message}));
    EXPECT_EQ(CallNames().back(), c.function) << "no driver call after the failing step";
    EXPECT_EQ(ftdisim::Calls().back().status, ftdisim::kIoError);
  }
}

// Emptying the queue is the one step whose result EnableMPSSE does not act on: the error is
// reported, and the remaining settings are still made.
TEST_F(MPSSESetupTest, AFailureInsideClearInputQueueDoesNotStopTheSetUp) {
  ftdisim::FailCall("FT_GetQueueStatus", 1, ftdisim::kIoError);
  EXPECT_TRUE(device->EnableMPSSE());
  EXPECT_THAT(errors.Records(), ElementsAre(ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.ClearInputQueue"}));
}

// The echo test turns the loopback on with 0x84 and sends 0xAA and 0xAB, which are no valid
// commands. MPSSE answers such a byte with 0xFA followed by the byte itself. 0x85 turns the
// loopback off after both answers.
TEST_F(MPSSESetupTest, EchoTestPassesAndSwitchesTheLoopbackOff) {
  ASSERT_TRUE(device->EnableMPSSE());
  ftdisim::ClearTrace();
  EXPECT_TRUE(device->VerifyMPSEE());
  EXPECT_THAT(Writes(),
              ElementsAre(ElementsAre(0x84), ElementsAre(0xAA), ElementsAre(0xAB), ElementsAre(0x85)));
  EXPECT_FALSE(ftdisim::Chip().loopback);
  EXPECT_TRUE(errors.Records().empty());
}

TEST_F(MPSSESetupTest, EchoTestRefusesBytesWaitingBeforeIt) {
  ASSERT_TRUE(device->EnableMPSSE());
  // The stray byte arrives after the first write, the 0x84, so it is already waiting when the
  // queue is checked. Clearing the trace afterwards does not disarm the injection.
  ftdisim::InjectReceive("FT_Write", 1, {0x42});
  ftdisim::ClearTrace();
  EXPECT_FALSE(device->VerifyMPSEE());
  EXPECT_THAT(errors.Records(), ElementsAre(ErrorReport{1002, "I2CD2XXDevice.VerifyMPSEE"}));
  EXPECT_THAT(Writes(), ElementsAre(ElementsAre(0x84))) << "0xAA is not written";
}

TEST_F(MPSSESetupTest, EchoTestDropsAnExtraByteBeforeTheEcho) {
  ASSERT_TRUE(device->EnableMPSSE());
  // Arrives right after the queue was found empty, so ahead of the first echo.
  ftdisim::InjectReceive("FT_GetQueueStatus", 1, {0x42});
  ftdisim::ClearTrace();
  EXPECT_TRUE(device->VerifyMPSEE());
  const std::vector<ftdisim::CallRecord> reads = CallsNamed("FT_Read");
  // Three bytes wait where two are expected, so 3 - 2 = 1 byte is read off first and the echo is
  // taken from the last two. The second echo has no surplus and needs one read.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].bytesOut, std::vector<uint8_t>{0x42}) << "the extra byte, dropped";
  EXPECT_EQ(reads[1].bytesOut, (std::vector<uint8_t>{0xFA, 0xAA}));
  EXPECT_EQ(reads[2].bytesOut, (std::vector<uint8_t>{0xFA, 0xAB}));
  EXPECT_FALSE(ftdisim::Chip().loopback);
  EXPECT_TRUE(errors.Records().empty());
}

// Switching the loopback off is the last step and is reached only after both echoes matched. A
// wrong echo gives just a false result, whereas a missing one also reports the time-out.
TEST_F(MPSSESetupTest, AWrongOrMissingEchoLeavesTheLoopbackOn) {
  struct Case {
    const char* name;
    ftdisim::EchoFault echo;
    unsigned failedWrite;  // 0: none; else the nth FT_Write of the test fails
    std::vector<ErrorReport> expectedErrors;
  };
  const std::vector<Case> cases = {
      {"a wrong echo", ftdisim::EchoFault::Wrong, 0, {}},
      {"no echo", ftdisim::EchoFault::Missing, 0, {{1000, "I2CD2XXDevice.WaitForBytes"}}},
      {"no second echo",
       ftdisim::EchoFault::None,
       3,
       {{ftdisim::kIoError, "I2CD2XXDevice.WriteToDevice Write"}, {1000, "I2CD2XXDevice.WaitForBytes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ftdisim::Reset();
    device = I2CD2XXDevice::Create(kCable);
    errors.Clear();
    // Handlers belong to a single device object, so each new device needs the log attached again.
    errors.Attach(*device);
    ASSERT_TRUE(device->EnableMPSSE());
    ftdisim::SetEchoFault(c.echo);
    if (c.failedWrite != 0) {
      // Counted from here, write 1 is 0x84, write 2 is 0xAA and write 3 is 0xAB. The failed write
      // does not end the echo test by itself: the wait for its echo still runs, which explains the
      // two errors in that case.
      ftdisim::FailCall("FT_Write", c.failedWrite, ftdisim::kIoError);
    }
    ftdisim::ClearTrace();
    EXPECT_FALSE(device->VerifyMPSEE());
    EXPECT_TRUE(ftdisim::Chip().loopback);
    EXPECT_EQ(Writes().back(), std::vector<uint8_t>{c.failedWrite == 0 ? uint8_t{0xAA} : uint8_t{0xAB}});
    EXPECT_EQ(errors.Records(), c.expectedErrors);
  }
}

// The expected divisors equal 20,000,000 divided by the frequency, sent low byte first after 0x86.
// 100000 gives 200, or 0x00C8; 30000 gives 666.67, which becomes 667, or 0x029B.
TEST_F(MPSSESetupTest, ClockDivisorFollowsTheRequestedFrequency) {
  struct Case {
    int64_t frequency;
    uint8_t low, high;
  };
  // These options do not depend on the frequency and go out in one write ahead of the divisor.
  // 0x07 and 0x00 are the operands of 0x9E, not commands; the closing 0x85 leaves the loopback
  // off.
  const std::vector<uint8_t> options = {0x8A, 0x97, 0x8C, 0x9E, 0x07, 0x00, 0x85};
  ASSERT_TRUE(device->EnableMPSSE());
  for (const Case& c : {Case{100000, 0xC8, 0x00}, Case{400000, 0x32, 0x00}, Case{30000, 0x9B, 0x02},
                        Case{10000, 0xD0, 0x07}}) {
    SCOPED_TRACE(c.frequency);
    ftdisim::ClearTrace();
    EXPECT_TRUE(device->SetI2CClock(c.frequency));
    EXPECT_THAT(Writes(), ElementsAre(options, ElementsAre(0x86, c.low, c.high)));
  }
  ftdisim::ClearTrace();
  // The loop ended at 10000, so the clock is set again. With divisor 200, 60 MHz / ((1 + 200) * 2)
  // is about 149254 Hz, and three-phase clocking stretches each bit by half, leaving about 99502
  // Hz.
  ASSERT_TRUE(device->SetI2CClock(100000));
  EXPECT_NEAR(ftdisim::Chip().busClockHz, 99502.0, 100.0);

  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  ftdisim::ClearTrace();
  EXPECT_FALSE(device->SetI2CClock(100000));
  EXPECT_EQ(Writes().size(), 1u) << "no divisor after a failed first write";
}

TEST_F(MPSSESetupTest, SetPinsAndTheLoopbackSwitches) {
  ASSERT_TRUE(device->EnableMPSSE());
  ftdisim::ClearTrace();
  EXPECT_TRUE(device->EnableLoopback());
  EXPECT_TRUE(ftdisim::Chip().loopback);
  EXPECT_TRUE(device->DisableLoopback());
  EXPECT_TRUE(device->SetPins());
  // 0x80 sets the low pins and takes a value and a direction byte. 0xC9 raises bits 0, 3, 6 and 7;
  // 0xFB makes every pin an output except bit 2.
  EXPECT_THAT(Writes(), ElementsAre(ElementsAre(0x84), ElementsAre(0x85), ElementsAre(0x80, 0xC9, 0xFB)));
  EXPECT_EQ(ftdisim::Chip().lowValue, 0xC9);
  EXPECT_EQ(ftdisim::Chip().lowDirection, 0xFB);

  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->SetPins());
}

}  // namespace
