// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
#pragma once

#include <string>

std::string TemporaryFolder();
// The full path of `name` inside the temporary folder.
std::string TemporaryItemPath(const std::string& name);
