/*
 * Runs real shell commands through ChildProcess and checks what reaches its handlers while the
 * main event loop runs. Output and completion arrive as events after Execute; closing or
 * destroying the object while the command still runs must suppress the completion.
 */
#include "framework/child_process.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/runtime_error.h"
#include "pass_until.h"

namespace {

TEST(ChildProcess, DeliversOutputAndCompletesWithTheExitCode) {
  ChildProcess child;
  std::string output;
  int dataEvents = 0;
  bool completed = false;
  child.DataAvailable.Attach([&](ChildProcess& process) {
    ++dataEvents;
    output += process.ReadAll();
  });
  child.Completed.Attach([&](ChildProcess&) { completed = true; });
  EXPECT_EQ(child.ExitCode(), -1);
  child.Execute("printf 'ScanData'; printf ' error' >&2; exit 3");
  ASSERT_TRUE(PassUntil([&] { return completed; }));
  // The two writes may arrive together or apart, so only the joined output is fixed, not the
  // number of events.
  EXPECT_GE(dataEvents, 1);
  EXPECT_EQ(output, "ScanData error");
  EXPECT_EQ(child.ExitCode(), 3);
  EXPECT_FALSE(child.IsRunning());
  child.Close();
}

TEST(ChildProcess, CloseEndsARunningChildWithoutCompletion) {
  ChildProcess child;
  bool completed = false;
  child.Completed.Attach([&](ChildProcess&) { completed = true; });
  // exec puts sleep in the shell's place, so ending the child leaves no separate sleep behind.
  child.Execute("echo started; exec sleep 100");
  ASSERT_TRUE(PassUntil([&] { return child.ReadAll() == "started\n"; }));
  EXPECT_TRUE(child.IsRunning());
  EXPECT_THROW(child.Execute("true"), RuntimeError);
  child.Close();
  // The waiter reaps the killed child; nothing is reported for a run that was closed.
  ASSERT_TRUE(PassUntil([&] { return !child.IsRunning(); }));
  EventLoop::Main().Pass(20);
  EXPECT_FALSE(completed);

  // The same object runs the next command.
  child.Execute("exit 0");
  // The closed run left completed false, so only this second run can turn it true.
  ASSERT_TRUE(PassUntil([&] { return completed; }));
  EXPECT_EQ(child.ExitCode(), 0);
}

TEST(ChildProcess, DestroyedWhileRunningLeavesNothingBehind) {
  bool completed = false;
  {
    ChildProcess child;
    child.Completed.Attach([&](ChildProcess&) { completed = true; });
    child.Execute("exec sleep 100");
  }
  EventLoop::Main().Pass(50);
  EXPECT_FALSE(completed);
}

TEST(ChildProcess, ADataHandlerMayDestroyItsProcess) {
  auto child = std::make_unique<ChildProcess>();
  int completions = 0;
  // The reset destroys the process object while its own event is being raised, so the code raising
  // it must not touch the object afterwards.
  child->DataAvailable.Attach([&](ChildProcess&) { child.reset(); });
  child->Completed.Attach([&](ChildProcess&) { ++completions; });
  child->Execute("echo gone");
  ASSERT_TRUE(PassUntil([&] { return child == nullptr; }));
  // The child's end, reported after its object has gone, reaches nothing.
  EventLoop::Main().Pass(50);
  EXPECT_EQ(completions, 0);
}

}  // namespace
