#include "framework/runtime_error.h"

#include <system_error>
#include <utility>

namespace {

// The loader gives no error number of its own; this one marks every failed binding.
constexpr int64_t kFunctionNotFoundErrorNumber = -1;

}  // namespace

RuntimeError::RuntimeError(int64_t errorNumber, std::string message)
    : std::runtime_error(message), mErrorNumber(errorNumber), mMessage(std::move(message)) {}

RuntimeError RuntimeError::FromErrno(int errnoValue, const std::string& context) {
  // generic_category's text is the platform's strerror text, without strerror's thread-safety trap.
  std::string text = std::generic_category().message(errnoValue);
  return RuntimeError(errnoValue, context.empty() ? text : context + ": " + text);
}

FunctionNotFoundError::FunctionNotFoundError(Cause cause, std::string functionName, std::string libraryFile,
                                             const std::string& reason)
    : RuntimeError(kFunctionNotFoundErrorNumber,
                   cause == Cause::LibraryNotLoaded
                       ? "Library " + libraryFile + " cannot be loaded: " + reason
                       : "Function " + functionName + " not found in " + libraryFile + ": " + reason),
      mFunctionName(std::move(functionName)),
      mLibraryFile(std::move(libraryFile)) {}
