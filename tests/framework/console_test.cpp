#include "framework/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/text.h"
#include "support/link.h"
#include "support/wait_until_all_read.h"

namespace {

TEST(Console, PrintLineKeepsLinesWholeAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  testing::internal::CaptureStdout();
  std::vector<std::thread> printers;
  for (int t = 0; t < kThreads; ++t) {
    printers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        Console::PrintLine("printer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(200, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& printer : printers) {
    printer.join();
  }
  const std::string output = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines = Split(output, '\n');
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> distinct;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string word;
    int t = -1;
    int i = -1;
    std::string fill;
    fields >> word >> t >> word >> i >> fill;
    ASSERT_EQ(line, "printer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                        std::string(200, static_cast<char>('a' + t)));
    distinct.insert(line);
  }
  EXPECT_EQ(distinct.size(), lines.size());
}

TEST(Console, ReportErrorDropsOnlyBackToBackRepeats) {
  testing::internal::CaptureStderr();
  Console::ReportError("console test A");
  Console::ReportError("console test A");
  Console::ReportError("console test B");
  Console::ReportError("console test A");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "console test A\nconsole test B\nconsole test A\n");
}

// Puts a pipe in place of standard input for one test.
class StandardInputPipe {
 public:
  StandardInputPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    mSavedInput = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    mWriteEnd = fds[1];
  }
  ~StandardInputPipe() {
    dup2(mSavedInput, STDIN_FILENO);
    close(mSavedInput);
  }
  int WriteEnd() const { return mWriteEnd; }

 private:
  int mSavedInput;
  int mWriteEnd;
};

TEST(Console, ReadLineSplitsLinesDropsOverlongOnesAndReportsTheEnd) {
  StandardInputPipe input;
  const std::string overlong(200 * 1024, 'x');
  const std::string text = "ScanData\r\nDelay  5000\n\n" + overlong + "\nQuit\n   \nlast without end";
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t count =
          write(input.WriteEnd(), text.data() + sent, std::min<size_t>(7000, text.size() - sent));
      ASSERT_GT(count, 0);
      sent += static_cast<size_t>(count);
    }
    close(input.WriteEnd());
  });
  testing::internal::CaptureStderr();
  std::vector<std::string> lines;
  while (auto line = Console::ReadLine()) {
    lines.push_back(*line);
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  writer.join();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"ScanData", "Delay  5000", "", "Quit", "   ", "last without end"}));
  EXPECT_NE(errors.find("Ignored an input line longer than"), std::string::npos) << errors;
  // Asked again, the reader still reports the end instead of blocking.
  EXPECT_FALSE(Console::ReadLine().has_value());
}

// A line read back, with a long run of "x" shown by its length, so that a failure stays readable.
std::string Shown(const std::string& line) {
  return !line.empty() && line == std::string(line.size(), 'x') ? std::to_string(line.size()) + " x" : line;
}

TEST(Console, ReadLineDropsExactlyTheLinesLongerThanTheLimit) {
  constexpr size_t kLongest = 64 * 1024;
  const std::string longest(kLongest, 'x');
  const std::string tooLong(kLongest + 1, 'x');
  const std::string longestShown = Shown(longest);
  struct Case {
    const char* name;
    // Each piece arrives on its own: the next is written once the reader has taken it.
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    bool dropped;
  };
  const Case cases[] = {
      {"longest with LF", {longest + "\nnext\n"}, {longestShown, "next"}, false},
      {"too long with LF", {tooLong + "\nnext\n"}, {"next"}, true},
      {"longest with CR LF", {longest + "\r\nnext\n"}, {longestShown, "next"}, false},
      {"too long with CR LF", {tooLong + "\r\nnext\n"}, {"next"}, true},
      {"longest, its LF after the rest", {longest, "\nnext\n"}, {longestShown, "next"}, false},
      {"too long, its LF after the rest", {tooLong, "\nnext\n"}, {"next"}, true},
      {"longest, the LF of its CR LF after the CR",
       {longest + "\r", "\nnext\n"},
       {longestShown, "next"},
       false},
      {"far too long, its LF in the same write", {std::string(69000, 'x') + "\nnext\n"}, {"next"}, true},
      {"longest as the last line without an end", {"first\n" + longest}, {"first", longestShown}, false},
      {"too long as the last line without an end", {"first\n" + tooLong}, {"first"}, true},
      {"longest and a CR as the last line", {"first\n" + longest + "\r"}, {"first"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardInputPipe input;
    std::thread writer([&] {
      for (const std::string& piece : c.pieces) {
        // A blocking write to a pipe returns only once all of it is in.
        EXPECT_EQ(write(input.WriteEnd(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        EXPECT_TRUE(test_support::WaitUntilAllRead(input.WriteEnd(), FIONREAD, test_support::kPatience));
      }
      close(input.WriteEnd());
    });
    testing::internal::CaptureStderr();
    // A line of its own first, so that the report below is not taken for a repeat of the last case's.
    Console::ReportError(c.name);
    std::vector<std::string> lines;
    while (auto line = Console::ReadLine()) {
      lines.push_back(Shown(*line));
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    writer.join();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(errors, std::string(c.name) + "\n" +
                          (c.dropped ? "Ignored an input line longer than 65536 bytes\n" : ""));
  }
}

// Waits until standard error, captured since CaptureStderr, holds `text`. The capture is a file, read
// here through the descriptor it sits on, so that the capture goes on.
bool WaitUntilCapturedStderrHolds(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
  for (;;) {
    std::ifstream captured("/proc/self/fd/2", std::ios::binary);
    const std::string errors{std::istreambuf_iterator<char>(captured), std::istreambuf_iterator<char>()};
    if (errors.find(text) != std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    poll(nullptr, 0, 1);
  }
}

// Standard input fed through a pipe while a thread of its own reads its lines, as the console's input
// thread does.
class BackgroundReader {
 public:
  BackgroundReader()
      : mReader([this] {
          while (auto line = Console::ReadLine()) {
            mLines.push_back(*line);
          }
        }) {}
  ~BackgroundReader() {
    if (mReader.joinable()) {
      Finish();
    }
  }
  // A blocking write to a pipe returns only once all of it is in.
  void Put(const std::string& bytes) {
    EXPECT_EQ(write(mInput.WriteEnd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  bool WaitUntilAllRead() {
    return test_support::WaitUntilAllRead(mInput.WriteEnd(), FIONREAD, test_support::kPatience);
  }
  // Ends the input and returns every line read.
  std::vector<std::string> Finish() {
    close(mInput.WriteEnd());
    mReader.join();
    return mLines;
  }

 private:
  StandardInputPipe mInput;
  std::vector<std::string> mLines;
  std::thread mReader;
};

// The line is dropped as soon as it is known to be too long, not only once its end has come, so that
// input without line ends never grows the buffer far beyond the limit.
TEST(Console, ReadLineDropsAnOverlongLineBeforeItsEnd) {
  testing::internal::CaptureStderr();
  // So that the report is not taken for a repeat of an earlier test's.
  Console::ReportError("before an overlong line");
  BackgroundReader reader;
  reader.Put(std::string(64 * 1024 + 1, 'x'));
  EXPECT_TRUE(WaitUntilCapturedStderrHolds("Ignored an input line longer than 65536 bytes"));
  reader.Put("xyz\nnext\n");
  const std::vector<std::string> lines = reader.Finish();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, std::vector<std::string>{"next"});
}

// What this process has in memory now, in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t sizePages = 0;
  size_t residentPages = 0;
  statm >> sizePages >> residentPages;
  EXPECT_TRUE(statm) << "/proc/self/statm could not be read";
  return residentPages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Input that never ends its line must not make the reader hold it: a reader that kept the bytes of the
// line it drops would grow by all of them, here far more than the process grows by anything else.
TEST(Console, ReadLineHoldsNothingOfAnOverlongLineWithoutItsEnd) {
  testing::internal::CaptureStderr();
  BackgroundReader reader;
  // The same piece again and again, so that only the reader could hold the whole line. The first is
  // read before the process is measured: by then the reader is dropping the line and its buffer is as large
  // as the limit makes it.
  const std::string piece(1024 * 1024, 'x');
  constexpr int kPieces = 32;
  constexpr size_t kLineBytes = kPieces * 1024 * 1024;
  reader.Put(piece);
  EXPECT_TRUE(reader.WaitUntilAllRead());
  const size_t before = ResidentBytes();
  for (int i = 1; i < kPieces; ++i) {
    reader.Put(piece);
  }
  EXPECT_TRUE(reader.WaitUntilAllRead());
  const size_t after = ResidentBytes();
  EXPECT_LT(after, before + kLineBytes / 4) << "from " << before << " to " << after << " bytes";
  reader.Put("\nnext\n");
  const std::vector<std::string> lines = reader.Finish();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, std::vector<std::string>{"next"});
}

}  // namespace
