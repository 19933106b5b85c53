#include "framework/temporary_folder.h"

#include <cstdlib>

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') {
    return "/tmp";
  }
  return folder;
}

std::string TemporaryItemPath(const std::string& name) {
  std::string path = TemporaryFolder();
  // macOS gives TMPDIR with a trailing slash; a doubled one would still work but reads badly in errors.
  if (path.back() != '/') {
    path += '/';
  }
  return path + name;
}
