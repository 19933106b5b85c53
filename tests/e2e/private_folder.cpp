#include "private_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace e2e {

PrivateFolder::PrivateFolder() {
  // Short on purpose: the socket path inside it must fit the 108 bytes of sockaddr_un.
  std::string pattern = (std::filesystem::temp_directory_path() / "hl-e2e-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  mPath = buffer.data();
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(mPath, ignored);
}

std::string PrivateFolder::ItemPath(const std::string& name) const {
  return mPath + "/" + name;
}

}  // namespace e2e
