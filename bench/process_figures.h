// The figures only a whole helper process has, measured through the end-to-end harness: the helper
// started the way a host starts it, against a host on the real socket and the simulated cable.
#pragma once

#include <chrono>
#include <cstddef>

#include "child_usage.h"
#include "statistics.h"

namespace bench {

// Milliseconds from launching the helper to the host's receiving "Connect", over `starts` starts.
Distribution StartToConnect(size_t starts);

// Milliseconds from sending "Delay" to receiving its reply, over `commands` commands sent at moments
// spread over the helper's main-loop period. The update timer is first set far out, so that no scan
// of its own stands in the way and the figure is the loop's.
Distribution CommandToReply(size_t commands);

// The helper's CPU time and peak memory over its whole life, in a run that connects, takes the update
// timer's first scan and quits; the other runs are measured against it. `result` is 0.
HelperUsage BaselineUsage();
// What the host does while the helper idles.
enum class IdleHost {
  // Says nothing, then sends "Quit".
  Silent,
  // Shuts its sending side (shutdown with SHUT_WR) right after "Connect" and goes on reading what the
  // helper sends; then, as it can send no "Quit", closes the connection and types "Quit" on the
  // helper's standard input, where a helper without its host takes commands.
  DoneSending,
};

// The same run with `idle` of the host sending nothing before the run ends as `host` ends it; the
// update timer scans as it would (every 15 s). `result` is the number of scans the helper made in
// that time.
HelperUsage IdleUsage(std::chrono::seconds idle, IdleHost host);
// The same run with `scans` "ScanData" commands before "Quit", each sent when the previous scan's
// replies have arrived, and the update timer set far out. `result` is the number of scans answered.
HelperUsage ScansUsage(size_t scans);

}  // namespace bench
