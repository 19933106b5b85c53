// A folder of its own for one test, made with mkdtemp and removed with everything in it at the end,
// so that a socket path and anything a test leaves behind never meet another test's.
#pragma once

#include <string>

namespace test_support {

class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& Path() const { return mPath; }
  // The full path of `name` inside the folder.
  std::string ItemPath(const std::string& name) const;

 private:
  std::string mPath;
};

}  // namespace test_support
