/*
 * Cuts from left to right, each search resuming just past the last delimiter, so two adjacent
 * delimiters give an empty message.
 */
#include "instrument/frame_splitter.h"

FrameSplit SplitFrames(std::string_view bytes, std::string_view delimiter) {
  FrameSplit split;
  for (size_t at = bytes.find(delimiter, split.consumed); at != std::string_view::npos;
       at = bytes.find(delimiter, split.consumed)) {
    split.messages.push_back(bytes.substr(split.consumed, at - split.consumed));
    split.consumed = at + delimiter.size();
  }
  return split;
}
