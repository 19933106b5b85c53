// A console application for the tests: it leaves a thread blocked in a read of standard input and
// returns, or throws when asked to, so that the tests can see how the process ends.
#include <string>

#include "framework/console.h"
#include "framework/console_application.h"
#include "framework/runtime_error.h"
#include "framework/thread.h"

namespace {

class ProbeApplication : public ConsoleApplication {
 public:
  int64_t Event_Run(const std::vector<std::string>& args) override {
    auto* reader = new Thread;  // Never released, as a console-mode input thread is not.
    reader->SetRunHandler([](Thread&) {
      while (Console::ReadLine()) {
      }
    });
    reader->Start();
    Console::PrintLine("arguments " + std::to_string(args.size()));
    DoEvents(1);
    SleepCurrentThread(20);
    YieldToNextThread();
    if (args.size() > 1 && args[1] == "throw") {
      throw RuntimeError(-1000, "probe failure");
    }
    return 3;
  }
};

}  // namespace

int main(int argc, char** argv) {
  RunConsoleApplication(std::make_unique<ProbeApplication>(), argc, argv);
}
