// The link's frame splitter, fed the way the link feeds it: the input arrives in chunks that the
// input chooses, each chunk is appended to the bytes the last split left unconsumed, and the messages
// are trimmed as the link trims them. They must be exactly what a plain reference splitter makes of
// the same bytes, whatever the chunks, and no split may leave a delimiter unconsumed.
//
// Input: byte 0 gives the number n (0-15) of chunk-size bytes that follow; each of them gives a chunk
// size of 1-256 bytes, used in turn; the rest is the stream, which gets one delimiter appended so
// that every input ends with nothing left over.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text.h"
#include "instrument/frame_splitter.h"

namespace {

constexpr std::string_view kDelimiter = "<**PWBL**>";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "frame_splitter_fuzzer: %s\n", what.c_str());
  std::abort();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The messages of a stream that ends with a delimiter: the text before each delimiter, blanks at
// both ends removed.
std::vector<std::string> ReferenceMessages(std::string_view stream) {
  std::vector<std::string> messages;
  size_t start = 0;
  for (size_t at = stream.find(kDelimiter); at != std::string_view::npos;
       at = stream.find(kDelimiter, start)) {
    std::string_view message = stream.substr(start, at - start);
    while (!message.empty() && IsBlank(message.front())) {
      message.remove_prefix(1);
    }
    while (!message.empty() && IsBlank(message.back())) {
      message.remove_suffix(1);
    }
    messages.emplace_back(message);
    start = at + kDelimiter.size();
  }
  if (start != stream.size()) {
    Fail("the reference left bytes over");
  }
  return messages;
}

// Splits each chunk as its own arrival, after what the last arrival left unconsumed.
std::vector<std::string> SplitArrivals(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> messages;
  std::string pending;
  for (std::string_view chunk : chunks) {
    pending += chunk;
    const FrameSplit split = SplitFrames(pending, kDelimiter);
    if (split.consumed > pending.size()) {
      Fail("the splitter consumed more bytes than it was given");
    }
    for (std::string_view message : split.messages) {
      messages.push_back(Trim(message));
    }
    pending.erase(0, split.consumed);
    if (pending.find(kDelimiter) != std::string::npos) {
      Fail("the splitter left a delimiter unconsumed");
    }
  }
  if (!pending.empty()) {
    Fail("the splitter left bytes over at the end of the stream");
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t sizeCount =
      input.empty() ? 0 : std::min<size_t>(static_cast<uint8_t>(input[0]) % 16, size - 1);
  std::vector<size_t> chunkSizes;
  for (size_t i = 0; i < sizeCount; ++i) {
    chunkSizes.push_back(static_cast<uint8_t>(input[1 + i]) + 1u);
  }
  const std::string stream =
      std::string(input.substr(std::min(input.size(), 1 + sizeCount))) + std::string(kDelimiter);

  std::vector<std::string_view> chunks;
  std::string_view rest = stream;
  for (size_t i = 0; !rest.empty(); ++i) {
    const size_t length =
        chunkSizes.empty() ? rest.size() : std::min(rest.size(), chunkSizes[i % chunkSizes.size()]);
    chunks.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }

  const std::vector<std::string> expected = ReferenceMessages(stream);
  const std::vector<std::string> messages = SplitArrivals(chunks);
  if (messages != expected) {
    Fail("the splitter made " + std::to_string(messages.size()) + " messages where the reference made " +
         std::to_string(expected.size()));
  }
  return 0;
}
