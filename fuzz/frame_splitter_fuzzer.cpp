// The link's frame splitter, driven the way it runs: a host on a real Unix-domain socket sends the
// input in arrival chunks that the input chooses, and the link cuts the stream into messages. They
// must be exactly what a plain reference splitter makes of the same bytes, whatever the chunks.
//
// Input: byte 0 gives the number n (0-15) of chunk-size bytes that follow; each of them gives a chunk
// size of 1-256 bytes, used in turn; the rest is the stream, which gets one delimiter appended so
// that every input ends with nothing left buffered.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/event_loop.h"
#include "instrument/ipc_socket.h"

namespace {

constexpr std::string_view kDelimiter = "<**PWBL**>";
constexpr std::string_view kSocketName = "PigmentwardenRHT";
// Nothing here needs more than a moment; far longer means the link hangs.
constexpr auto kWatchdog = std::chrono::seconds(10);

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

// A host listening in a folder of its own, and the link connected to it; made once for the run.
class Harness {
 public:
  Harness() {
    char folder[] = "/tmp/humilogger-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      Fail("no temporary folder");
    }
    setenv("TMPDIR", folder, 1);
    sFolder = folder;
    sPath = sFolder + "/" + std::string(kSocketName);
    // The run ends through exit() when its time is up; the socket file and its folder go with it.
    std::atexit([] {
      unlink(sPath.c_str());
      rmdir(sFolder.c_str());
    });

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    sPath.copy(address.sun_path, sizeof address.sun_path - 1);
    mListener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(mListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(mListener, 1) != 0) {
      Fail("cannot listen at " + sPath);
    }

    mLink = std::make_unique<PWIPCSocket>(std::string(kSocketName), 32768);
    mLink->NewMessage.Attach(
        [this](PWIPCSocket&, const std::string& message) { mMessages.push_back(message); });
    mLink->Error.Attach([](PWIPCSocket&, int64_t code, const std::string& message) {
      Fail("link error " + std::to_string(code) + ": " + message);
    });
    PassUntil([this] { return mLink->isConnected(); }, "the link did not connect");
    mHost = accept(mListener, nullptr, nullptr);
    if (mHost < 0) {
      Fail("accept failed");
    }
  }

  // Sends each chunk as its own arrival: the next goes only once the link has read the last.
  std::vector<std::string> Deliver(const std::vector<std::string_view>& chunks) {
    mMessages.clear();
    for (std::string_view chunk : chunks) {
      while (!chunk.empty()) {
        const ssize_t sent = send(mHost, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
          Fail("the host could not send");
        }
        chunk.remove_prefix(static_cast<size_t>(sent));
      }
      // The link reads and splits in one step of a pass, so once the host's bytes are all read the
      // messages in them have been handed on.
      PassUntil([this] { return UnreadByLink() == 0; }, "the link stopped reading");
    }
    return mMessages;
  }

 private:
  int UnreadByLink() const {
    int unread = 0;
    if (ioctl(mHost, SIOCOUTQ, &unread) != 0) {
      Fail("cannot ask the host's socket");
    }
    return unread;
  }

  template <class Condition>
  void PassUntil(Condition done, const char* failure) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        Fail(failure);
      }
      EventLoop::Main().Pass(0);
    }
  }

  // Static, for the clean-up at exit.
  static inline std::string sFolder;
  static inline std::string sPath;
  int mListener = -1;
  int mHost = -1;
  std::unique_ptr<PWIPCSocket> mLink;
  std::vector<std::string> mMessages;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made on the first input and kept for the whole run, like the program's one link.
  static Harness* const harness = new Harness;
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
  const std::vector<std::string> messages = harness->Deliver(chunks);
  if (messages != expected) {
    Fail("the link made " + std::to_string(messages.size()) + " messages where the reference made " +
         std::to_string(expected.size()));
  }
  return 0;
}
