// Cuts the link's incoming byte stream into messages: each message is the bytes before the next
// delimiter. A pure function over bytes, so that the link only feeds it what its socket holds and
// the cut can be tested, and fuzzed, from plain strings.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct FrameSplit {
  // The bytes before each delimiter, in stream order, as they stand (white space not removed);
  // views into the bytes that were split.
  std::vector<std::string_view> messages;
  // How many leading bytes the messages and their delimiters take. The bytes after them hold no
  // delimiter: they are the start of a frame still to come.
  size_t consumed = 0;
};

// Searches `bytes` from the start for every occurrence of `delimiter`, matched exactly, byte for
// byte; nothing is decoded, and every count is a count of bytes. `delimiter` must not be empty.
FrameSplit SplitFrames(std::string_view bytes, std::string_view delimiter);
