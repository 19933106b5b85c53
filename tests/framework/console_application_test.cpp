/*
 * Starts the probe program as a separate process and compares its exit status and both output
 * streams, since the end of a whole process can only be observed from outside it. RunProbe wires
 * three pipes to the probe, waits up to ten seconds for its end and then collects what it wrote.
 */
#include "framework/console_application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "framework/clock.h"

extern char** environ;

namespace {

struct ProbeResult {
  bool exited = false;
  int status = -1;
  std::string output;
  std::string errors;
};

std::string ReadAll(int fd) {
  std::string text;
  char bytes[4096];
  ssize_t count;
  while ((count = read(fd, bytes, sizeof bytes)) > 0) {
    text.append(bytes, static_cast<size_t>(count));
  }
  return text;
}

// Runs the probe with a standard input that stays open, so that its reader thread stays blocked.
ProbeResult RunProbe(const char* argument) {
  int input[2];
  int output[2];
  int errors[2];
  EXPECT_EQ(pipe(input), 0);
  EXPECT_EQ(pipe(output), 0);
  EXPECT_EQ(pipe(errors), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  // The closes run after the dup2 actions, so the probe keeps the pipes only as its standard
  // streams.
  for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::string path = CONSOLE_APP_PROBE_PATH;
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its copies of the write ends, or ReadAll would never see the end of
  // the output. input[1] stays open, as closing it would end the probe's blocked read.
  close(input[0]);
  close(output[1]);
  close(errors[1]);

  ProbeResult result;
  const int64_t deadline = Microseconds() + 10'000'000;
  while (Microseconds() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.exited = WIFEXITED(status);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(1000);
  }
  if (!result.exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // The pipes are emptied only after the probe has ended, so what it writes must fit in their
  // buffers.
  result.output = ReadAll(output[0]);
  result.errors = ReadAll(errors[0]);
  close(input[1]);
  close(output[0]);
  close(errors[0]);
  return result;
}

TEST(ConsoleApplication, EndsWithTheRunResultWhileAThreadIsBlockedInARead) {
  const ProbeResult result = RunProbe("x");
  ASSERT_TRUE(result.exited) << "the process did not end by itself";
  EXPECT_EQ(result.status, 3);
  // The count of 2 is the program path plus the one argument.
  EXPECT_EQ(result.output, "arguments 2\n");
  EXPECT_EQ(result.errors, "");
}

TEST(ConsoleApplication, ErrorLeavingTheRunEventIsReportedAndFails) {
  const ProbeResult result = RunProbe("throw");
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "arguments 2\n");
  EXPECT_EQ(result.errors, "Unhandled error -1000: probe failure\n");
}

}  // namespace
