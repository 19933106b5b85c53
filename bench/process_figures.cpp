#include "process_figures.h"

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helper_process.h"
#include "session.h"
#include "support/private_folder.h"
#include "test_host.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Watchdogs only: far beyond what any step takes.
constexpr std::chrono::seconds kRunPatience{120};
// Far beyond any measured run, so that the update timer stays out of its way.
constexpr const char* kHoldOffTimer = "Delay 3600000";
constexpr const char* kHeldOffReply = "Delay 3600000";
// A little more than one main-loop iteration (a 50 ms sleep and a 1 ms pass), so that commands land
// at every point of it.
constexpr int kCommandSpreadMs = 60;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Expect(std::optional<std::string> message, const std::string& what) {
  if (!message) {
    throw std::runtime_error("no " + what + " from the helper");
  }
  return *message;
}

void AcceptGreeting(e2e::Session& session) {
  if (!session.AcceptGreeting()) {
    throw std::runtime_error("the helper did not connect and greet");
  }
}

void TakeFirstScan(e2e::Session& session) {
  const std::vector<std::string> scan = session.Socket().NextScan();
  if (scan.empty() || scan.back() != "DeviceDisconnected") {
    throw std::runtime_error("the helper's first scan did not come");
  }
}

// Accepts the helper and takes its greeting and the update timer's first scan.
e2e::Session& Connected(e2e::Session& session) {
  AcceptGreeting(session);
  TakeFirstScan(session);
  return session;
}

// Reads what the helper sends for `idle`; the number of scans among it.
int64_t TakeScansFor(e2e::Session& session, std::chrono::seconds idle) {
  const Clock::time_point end = Clock::now() + idle;
  int64_t scans = 0;
  for (Clock::time_point now; (now = Clock::now()) < end;) {
    const std::optional<std::string> message =
        session.Socket().NextReply(std::chrono::ceil<std::chrono::milliseconds>(end - now));
    if (message && *message == "DeviceDisconnected") {
      ++scans;
    } else if (!message && session.Host().PeerClosed()) {
      throw std::runtime_error("the helper closed the connection when the host shut its sending side");
    }
  }
  return scans;
}

void HoldOffTimer(e2e::Session& session) {
  session.Socket().SendCommand(kHoldOffTimer);
  if (Expect(session.Socket().NextReply(), "Delay reply") != kHeldOffReply) {
    throw std::runtime_error("unexpected reply to \"" + std::string(kHoldOffTimer) + "\"");
  }
}

// Sends "Quit", reads what is left and reaps the helper; the number of scans among what was left.
int64_t QuitAndCountScans(e2e::Session& session) {
  session.Socket().SendCommand("Quit");
  int64_t scans = 0;
  // The helper ends without waiting for its queue: "Quit" itself may not come, but the end does.
  while (std::optional<std::string> message = session.Socket().NextReply()) {
    if (*message == "DeviceDisconnected") {
      ++scans;
    } else if (*message == "Quit") {
      break;
    }
  }
  if (!session.Helper().WaitForExit()) {
    throw std::runtime_error("the helper did not end after \"Quit\"");
  }
  return scans;
}

// Closes the connection and types "Quit", which the helper reads only once it has heard the host
// hang up; reaps the helper and returns the number of scans among what was left on the connection.
int64_t CloseAndQuitOnConsole(e2e::Session& session) {
  session.Host().CloseConnection();
  const std::vector<std::string> left = session.Host().ArrivedMessages();
  const int64_t scans = std::count(left.begin(), left.end(), "DeviceDisconnected");
  session.Console().SendCommand("Quit");
  if (!session.Helper().WaitForExit()) {
    throw std::runtime_error("the helper did not end after the host closed and \"Quit\" was typed");
  }
  return scans;
}

}  // namespace

Distribution StartToConnect(size_t starts) {
  std::vector<double> times;
  for (size_t i = 0; i < starts; ++i) {
    test_support::PrivateFolder folder;
    e2e::TestHost host(folder.Path());
    e2e::HelperOptions options;
    options.temporaryFolder = folder.Path();
    const Clock::time_point start = Clock::now();
    e2e::HelperProcess helper(options);
    if (!host.Accept() || Expect(host.NextMessage(), "greeting") != "Connect") {
      throw std::runtime_error("the helper did not greet with \"Connect\"");
    }
    times.push_back(MillisecondsSince(start));
  }
  return Summarize(times);
}

Distribution CommandToReply(size_t commands) {
  e2e::Session session;
  HoldOffTimer(Connected(session));
  // Fixed seed: every run spreads its commands the same way.
  std::mt19937 random(1);
  std::uniform_int_distribution<int> spreadMs(0, kCommandSpreadMs - 1);
  std::vector<double> times;
  for (size_t i = 0; i < commands; ++i) {
    // Pacing, not synchronisation: where in the helper's loop the command lands.
    std::this_thread::sleep_for(std::chrono::milliseconds(spreadMs(random)));
    const Clock::time_point sent = Clock::now();
    session.Socket().SendCommand("Delay");
    if (Expect(session.Socket().NextReply(), "Delay reply") != kHeldOffReply) {
      throw std::runtime_error("unexpected reply to \"Delay\"");
    }
    times.push_back(MillisecondsSince(sent));
  }
  QuitAndCountScans(session);
  return Summarize(times);
}

HelperUsage BaselineUsage() {
  return MeasureHelper(
      [] {
        e2e::Session session;
        Connected(session);
        QuitAndCountScans(session);
        return int64_t{0};
      },
      kRunPatience);
}

HelperUsage IdleUsage(std::chrono::seconds idle, IdleHost host) {
  return MeasureHelper(
      [idle, host] {
        e2e::Session session;
        AcceptGreeting(session);
        if (host == IdleHost::DoneSending) {
          session.Host().ShutSending();
        }
        TakeFirstScan(session);
        if (host == IdleHost::Silent) {
          // The host says nothing; the helper does what it does by itself.
          std::this_thread::sleep_for(idle);
          return QuitAndCountScans(session);
        }
        // Read as it comes, so that a helper that takes the shutdown for the host's going and closes
        // fails the run instead of idling unseen.
        const int64_t scans = TakeScansFor(session, idle);
        return scans + CloseAndQuitOnConsole(session);
      },
      idle + kRunPatience);
}

HelperUsage ScansUsage(size_t scans) {
  return MeasureHelper(
      [scans] {
        e2e::Session session;
        HoldOffTimer(Connected(session));
        int64_t answered = 0;
        for (size_t i = 0; i < scans; ++i) {
          session.Socket().SendCommand("ScanData");
          const std::vector<std::string> replies = session.Socket().NextScan();
          if (replies.empty() || replies.back() != "DeviceDisconnected") {
            throw std::runtime_error("a scan was not answered");
          }
          ++answered;
        }
        return answered + QuitAndCountScans(session);
      },
      kRunPatience);
}

}  // namespace bench
