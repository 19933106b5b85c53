// The application object's own output: the device-error line that nothing in the program attaches,
// and the version data it sets. Its run handler is exercised as the whole program in the end-to-end tests.
#include "instrument/app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "instrument_test_support.h"
#include "sensor/am2315.h"
#include "sim/ftd2xx_sim.h"

namespace {

TEST(App, HandleDeviceErrorWritesOneLineWithTheSignedStatus) {
  ftdisim::Reset();
  ftdisim::SetCables({});  // the line does not depend on the device
  std::shared_ptr<AM2315> device = AM2315::Create();
  App app;
  std::vector<std::string> lines;
  {
    instrument_test::OutputCapture capture;
    app.HandleDeviceError(*device, I2CD2XXDevice::FT_STATUS::FT_SHORT_READ, "I2CD2XXDevice.ReadBytes");
    app.HandleDeviceError(*device, static_cast<I2CD2XXDevice::FT_STATUS>(-5), "");
    lines = capture.Lines();
  }
  ftdisim::Reset();
  EXPECT_EQ(lines, (std::vector<std::string>{"Device Error 1001 at I2CD2XXDevice.ReadBytes",
                                             "Device Error -5 at "}));
}

TEST(App, SetsVersionOneZeroZeroWithoutVersionTexts) {
  App app;
  EXPECT_EQ((std::vector<int64_t>{app.MajorVersion, app.MinorVersion, app.BugVersion, app.StageCode,
                                  app.NonReleaseVersion}),
            (std::vector<int64_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ((std::vector<std::string>{app.LongVersion, app.ShortVersion, app.PackageInfo}),
            (std::vector<std::string>{"", "", ""}));
}

}  // namespace
