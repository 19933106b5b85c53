// Run by the sensor tests in a process that has no driver library to find: prints what the first
// driver call of each road reports.
#include <cstdio>

#include "framework/runtime_error.h"
#include "sensor/am2315.h"

namespace {

template <class Call>
void Report(const char* road, Call call) {
  try {
    call();
    std::printf("%s: driver present\n", road);
  } catch (const FunctionNotFoundError& error) {
    std::printf("%s: %s %s\n", road, error.FunctionName().c_str(), error.LibraryFile().c_str());
  }
}

}  // namespace

int main() {
  Report("DeviceCount", [] { I2CD2XXDevice::DeviceCount(); });
  Report("Create", [] { AM2315::Create(); });
  return 0;
}
