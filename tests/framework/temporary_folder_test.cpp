/*
 * Checks how the temporary folder follows from TMPDIR and how an item's name is joined to it. The
 * cases alter the environment of the whole process, so a fixture saves and restores it around each
 * test.
 */
#include "framework/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Restores TMPDIR as it was, so that other tests see the process's own value.
class TemporaryFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because a later setenv may invalidate the pointer from getenv.
    if (const char* value = std::getenv("TMPDIR")) {
      mSaved = value;
    }
  }
  void TearDown() override {
    if (mSaved) {
      setenv("TMPDIR", mSaved->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  // Without a value when TMPDIR was unset, which differs from being set but empty.
  std::optional<std::string> mSaved;
};

TEST_F(TemporaryFolderTest, UsesTmpdirWhenSetAndNotEmpty) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* folder;
    const char* item;
  };
  // A slash at the folder's end is kept but not doubled in the item's path.
  const Case cases[] = {
      {nullptr, "/tmp", "/tmp/PigmentwardenRHT"},
      {"", "/tmp", "/tmp/PigmentwardenRHT"},
      {"/var/folders/xy/T/", "/var/folders/xy/T/", "/var/folders/xy/T/PigmentwardenRHT"},
      {"/scratch", "/scratch", "/scratch/PigmentwardenRHT"},
  };
  for (const Case& c : cases) {
    if (c.tmpdir != nullptr) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(TemporaryFolder(), c.folder);
    EXPECT_EQ(TemporaryItemPath("PigmentwardenRHT"), c.item);
  }
}

}  // namespace
