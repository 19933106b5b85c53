#include "framework/soft_function.h"

#include <dlfcn.h>

#include <mutex>
#include <set>

namespace {

// The libraries this process has opened once and keeps open for good, so that a library's own state
// survives between calls. Every later lookup's dlopen is balanced by a dlclose, so the loader's
// reference count stays put however many calls the program makes.
class KeptLibraries {
 public:
  void* LookUp(const std::string& libraryFile, const std::string& functionName) {
    std::lock_guard<std::mutex> lock(mMutex);
    dlerror();
    void* library = dlopen(libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      throw FunctionNotFoundError(FunctionNotFoundError::Cause::LibraryNotLoaded, functionName, libraryFile,
                                  LoaderMessage());
    }
    dlerror();
    void* function = dlsym(library, functionName.c_str());
    const std::string detail = LoaderMessage();
    if (!mKept.insert(libraryFile).second) {
      dlclose(library);
    }
    if (function == nullptr) {
      throw FunctionNotFoundError(FunctionNotFoundError::Cause::FunctionMissing, functionName, libraryFile,
                                  detail);
    }
    return function;
  }

 private:
  static std::string LoaderMessage() {
    const char* message = dlerror();
    return message != nullptr ? message : "no address";
  }

  std::mutex mMutex;
  std::set<std::string> mKept;
};

}  // namespace

void* LookUpFunction(const std::string& libraryFile, const std::string& functionName) {
  // Never destroyed: a thread may still be calling into a driver while the process ends.
  static auto* libraries = new KeptLibraries;
  return libraries->LookUp(libraryFile, functionName);
}
