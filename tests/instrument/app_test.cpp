// The application object's own output: the device-error line that nothing in the program attaches,
// and the version data it sets. And the end of its run handler after "Quit", with the main loop on this
// thread and a host on another: the rest of the run handler is exercised as the whole program in the
// end-to-end tests.
#include "instrument/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

using instrument_test::Frame;
using instrument_test::Frames;
using instrument_test::kPatience;
using instrument_test::ListeningHost;
using Texts = std::vector<std::string>;

// Runs the program's run handler as the program does, with its main loop on this thread, while a test
// plays the host on another. The wait after "Quit" is given a limit far beyond the watchdog, so that a
// wait that lasts until its limit, where it should have ended at once, ends the test process instead of
// passing late.
class AppQuitTest : public ::testing::Test {
 protected:
  AppQuitTest() {
    ftdisim::Reset();
    ftdisim::SetCables({});
  }
  ~AppQuitTest() override { ftdisim::Reset(); }

  void Run(const std::function<void(ListeningHost& host)>& playHost) {
    App app;
    app.QuitWaitLimitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(1)).count();
    std::atomic<bool> ended{false};
    std::thread hostThread([&] {
      playHost(host);
      if (!instrument_test::WaitUntil([&] { return ended.load(); })) {
        std::fputs("Watchdog: the run handler did not end after \"Quit\"\n", stderr);
        std::_Exit(EXIT_FAILURE);
      }
    });
    EXPECT_EQ(app.Event_Run({}), 0);
    ended = true;
    hostThread.join();
  }

  // Takes the connection and "Connect".
  static void AcceptGreeting(ListeningHost& host) {
    ASSERT_TRUE(PollUntil(host, [&] { return host.IsConnected() || host.TryAccept(); }));
    ASSERT_TRUE(PollUntil(host, [&] { return !host.Messages().empty(); }));
    EXPECT_EQ(host.Messages().front(), "Connect");
  }

  // The replies without "Connect" and without those of the update timer's first scan, which may come
  // before the commands (the timer is one per process: only the first instrument of a process scans).
  static Texts RepliesToCommands(const Texts& replies) {
    Texts commandReplies;
    for (const std::string& reply : replies) {
      if (reply != "Connect" && reply != "NoDeviceFound" && reply != "DeviceDisconnected") {
        commandReplies.push_back(reply);
      }
    }
    return commandReplies;
  }

  static bool PollUntil(ListeningHost& host, const std::function<bool()>& done) {
    return instrument_test::WaitUntil([&] {
      host.Poll();
      return done();
    });
  }

  instrument_test::PrivateTemporaryFolder folder;
  ListeningHost host{folder.ItemPath("PigmentwardenRHT")};
};

TEST_F(AppQuitTest, EndsAsSoonAsQuitHasLeftWhileTheHostStaysConnected) {
  Run([](ListeningHost& listener) {
    AcceptGreeting(listener);
    listener.Send(Frame("Quit"));
    EXPECT_TRUE(PollUntil(listener, [&] { return listener.Messages().back() == "Quit"; }));
  });
  EXPECT_EQ(RepliesToCommands(host.Messages()), Texts{"Quit"});
}

// The host goes while replies are still queued: the helper sees it go in a pass of the wait, prints
// what the host did not get, and ends at once.
TEST_F(AppQuitTest, EndsAtOnceWhenTheHostGoesWithRepliesQueuedAndPrintsWhatItDidNotGet) {
  Texts commands;
  for (int i = 0; i < 100; ++i) {
    commands.push_back("Delay " + std::to_string(100000 + i));
  }
  instrument_test::OutputCapture output;
  Run([&](ListeningHost& listener) {
    AcceptGreeting(listener);
    listener.Send(Frames(commands) + Frame("Quit"));
    // By the tenth reply the helper is waiting for the host after "Quit", with some 90 replies queued.
    ASSERT_TRUE(PollUntil(listener, [&] { return RepliesToCommands(listener.Messages()).size() >= 10; }));
    listener.CloseConnection();
  });
  output.Stop();
  Texts received = host.Messages();
  for (const std::string& line : output.Lines()) {
    received.push_back(line);
  }
  commands.push_back("Quit");
  EXPECT_EQ(RepliesToCommands(received), commands);
}

}  // namespace
