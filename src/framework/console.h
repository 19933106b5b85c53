// Standard input, output and error as the program uses them: whole lines, safe from any thread.
// Standard output carries only replies; errors that nothing else handles go to standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Console {
 public:
  // Writes `line` and a newline to standard output in one piece, flushed.
  static void PrintLine(std::string_view line);
  // Blocks for the next line of standard input, without its line end; nullopt at the end of input
  // (or when standard input cannot be read).
  static std::optional<std::string> ReadLine();
  // Writes `text` as one line on standard error, unless it is the same text as the line written just
  // before it, so that a fault that repeats every scan cannot flood the log.
  static void ReportError(std::string_view text);
  // Inside a catch block: reports the exception being handled with ReportError, as "Unhandled error",
  // the error number and the message for a RuntimeError. Never throws.
  static void ReportCurrentException() noexcept;
};
