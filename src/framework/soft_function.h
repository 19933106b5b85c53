// A C function bound by library file name and function name, looked up anew at every call. The
// library stays loaded once opened, so a library's own state survives between calls; only the
// lookup is repeated. A failed lookup throws FunctionNotFoundError and the function is not called.
#pragma once

#include <string>
#include <utility>

#include "runtime_error.h"

// Returns the address of `functionName` in `libraryFile`, or throws FunctionNotFoundError.
void* LookUpFunction(const std::string& libraryFile, const std::string& functionName);

template <class Signature>
class SoftFunction;

template <class R, class... Args>
class SoftFunction<R(Args...)> {
 public:
  SoftFunction(std::string libraryFile, std::string functionName)
      : mLibraryFile(std::move(libraryFile)), mFunctionName(std::move(functionName)) {}

  R operator()(Args... args) const {
    using Pointer = R (*)(Args...);
    auto function = reinterpret_cast<Pointer>(LookUpFunction(mLibraryFile, mFunctionName));
    return function(args...);
  }

 private:
  std::string mLibraryFile;
  std::string mFunctionName;
};
