// An insertion-ordered dictionary with text keys, for posted thread updates and the command table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime_error.h"

using DictionaryValue = std::variant<std::string, bool, int64_t, RuntimeError>;

class Dictionary {
 public:
  using Entry = std::pair<std::string, DictionaryValue>;

  // A key already present keeps its place and takes the new value.
  void Set(const std::string& key, DictionaryValue value);
  bool HasKey(const std::string& key) const;
  // Throws RuntimeError when the key is absent.
  const DictionaryValue& Value(const std::string& key) const;
  size_t Count() const { return mEntries.size(); }

  std::vector<Entry>::const_iterator begin() const { return mEntries.begin(); }
  std::vector<Entry>::const_iterator end() const { return mEntries.end(); }

 private:
  std::vector<Entry> mEntries;
};
