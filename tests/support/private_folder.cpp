#include "support/private_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace test_support {

PrivateFolder::PrivateFolder() {
  // Short on purpose: the socket path inside it must fit the 108 bytes of sockaddr_un.
  std::string pattern = (std::filesystem::temp_directory_path() / "hl-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  mPath = pattern;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(mPath, ignored);
}

std::string PrivateFolder::ItemPath(const std::string& name) const {
  return mPath + "/" + name;
}

}  // namespace test_support
