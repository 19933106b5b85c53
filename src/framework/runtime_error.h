// The framework's error object: an error number and a message. Everything in the program that
// "raises an error object" throws one of these; FunctionNotFoundError is the kind raised when a
// function of a run-time bound library cannot be reached.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int64_t errorNumber, std::string message);

  int64_t ErrorNumber() const { return mErrorNumber; }
  const std::string& Message() const { return mMessage; }

  // An error object made from errno and its text, for unexpected system failures.
  static RuntimeError FromErrno(int errnoValue, const std::string& context);

 private:
  int64_t mErrorNumber;
  std::string mMessage;
};

class FunctionNotFoundError : public RuntimeError {
 public:
  // The message blames the function only when the library loaded without it: when the library itself
  // cannot be loaded, every function of it would be blamed for nothing.
  enum class Cause { LibraryNotLoaded, FunctionMissing };

  // reason: the loader's own explanation (dlerror), kept in the message.
  FunctionNotFoundError(Cause cause, std::string functionName, std::string libraryFile,
                        const std::string& reason);

  const std::string& FunctionName() const { return mFunctionName; }
  const std::string& LibraryFile() const { return mLibraryFile; }

 private:
  std::string mFunctionName;
  std::string mLibraryFile;
};
