#include "framework/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "framework/runtime_error.h"
#include "framework/system_call.h"

namespace {

// A longer line (its line end not counted) is dropped whole, so that input without line ends cannot
// grow the buffer for ever.
constexpr size_t kLongestInputLineBytes = 64 * 1024;
constexpr size_t kReadChunkBytes = 4096;

struct ConsoleState {
  std::mutex outputMutex;

  std::mutex errorMutex;
  bool hasLastError = false;
  std::string lastError;

  std::mutex inputMutex;
  std::string input;
  bool discardingLongLine = false;
};

ConsoleState& Shared() {
  // Never destroyed: threads still blocked in a read or a print at exit keep using it.
  static auto* state = new ConsoleState;
  return *state;
}

void WaitUntil(int fd, short events) {
  pollfd watch{fd, events, 0};
  RetryOnInterrupt([&] { return poll(&watch, 1, -1); });
}

// Writes everything, or stops silently when the stream has failed: there is nowhere left to report it.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = RetryOnInterrupt([&] { return write(fd, bytes.data(), bytes.size()); });
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitUntil(fd, POLLOUT);
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Starts dropping the line being read once it is known to be too long, and reports that once, however
// many reads the rest of it takes.
void DiscardIfTooLong(ConsoleState& state, size_t lineBytes) {
  if (lineBytes <= kLongestInputLineBytes || state.discardingLongLine) {
    return;
  }
  Console::ReportError("Ignored an input line longer than " + std::to_string(kLongestInputLineBytes) +
                       " bytes");
  state.discardingLongLine = true;
}

}  // namespace

void Console::PrintLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::lock_guard<std::mutex> lock(Shared().outputMutex);
  WriteAll(STDOUT_FILENO, whole);
}

std::optional<std::string> Console::ReadLine() {
  ConsoleState& state = Shared();
  std::lock_guard<std::mutex> lock(state.inputMutex);
  for (;;) {
    const size_t lineEnd = state.input.find('\n');
    // The line's length without its line end. Until its LF has come, a trailing CR may be the first
    // half of a CR LF, so the line is at least this long; checking it before every read keeps the
    // buffer bounded.
    size_t lineBytes = std::min(lineEnd, state.input.size());
    if (lineBytes > 0 && state.input[lineBytes - 1] == '\r') {
      --lineBytes;
    }
    DiscardIfTooLong(state, lineBytes);
    if (lineEnd != std::string::npos) {
      std::string line = state.input.substr(0, lineBytes);
      state.input.erase(0, lineEnd + 1);
      if (std::exchange(state.discardingLongLine, false)) {
        continue;
      }
      return line;
    }
    if (state.discardingLongLine) {
      state.input.clear();
    }
    char chunk[kReadChunkBytes];
    const ssize_t count = RetryOnInterrupt([&] { return read(STDIN_FILENO, chunk, sizeof chunk); });
    if (count > 0) {
      state.input.append(chunk, static_cast<size_t>(count));
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitUntil(STDIN_FILENO, POLLIN);
    } else {
      // The end of input (or a failed read): the last line may lack its line end, and a CR at its
      // end then belongs to it.
      DiscardIfTooLong(state, state.input.size());
      const bool hasLastLine = !state.input.empty() && !state.discardingLongLine;
      std::string line = std::move(state.input);
      state.input.clear();
      state.discardingLongLine = false;
      if (!hasLastLine) {
        return std::nullopt;
      }
      return line;
    }
  }
}

void Console::ReportError(std::string_view text) {
  ConsoleState& state = Shared();
  std::lock_guard<std::mutex> lock(state.errorMutex);
  if (state.hasLastError && state.lastError == text) {
    return;
  }
  state.hasLastError = true;
  state.lastError = text;
  std::string whole(text);
  whole += '\n';
  WriteAll(STDERR_FILENO, whole);
}

void Console::ReportCurrentException() noexcept {
  if (!std::current_exception()) {
    return;
  }
  try {
    try {
      throw;
    } catch (const RuntimeError& error) {
      ReportError("Unhandled error " + std::to_string(error.ErrorNumber()) + ": " + error.Message());
    } catch (const std::exception& error) {
      ReportError(std::string("Unhandled error: ") + error.what());
    } catch (...) {
      ReportError("Unhandled error of an unknown kind");
    }
  } catch (...) {
    // Reporting itself failed (out of memory); nothing is left to tell.
  }
}
