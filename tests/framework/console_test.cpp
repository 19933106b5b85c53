#include "framework/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/text.h"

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

}  // namespace
