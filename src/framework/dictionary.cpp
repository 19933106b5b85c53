/*
 * Finds keys by a linear scan of a vector kept in insertion order.
 */
#include "framework/dictionary.h"

#include <algorithm>
#include <cerrno>

namespace {

// A template, so const callers get a const iterator and Set a writable one.
template <class Entries>
auto FindEntry(Entries& entries, const std::string& key) {
  return std::find_if(entries.begin(), entries.end(),
                      [&key](const auto& entry) { return entry.first == key; });
}

}  // namespace

void Dictionary::Set(const std::string& key, DictionaryValue value) {
  auto entry = FindEntry(mEntries, key);
  if (entry != mEntries.end()) {
    entry->second = std::move(value);
  } else {
    mEntries.emplace_back(key, std::move(value));
  }
}

bool Dictionary::HasKey(const std::string& key) const {
  return FindEntry(mEntries, key) != mEntries.end();
}

// The reference points into the vector: a later Set that adds a key may leave it dangling.
const DictionaryValue& Dictionary::Value(const std::string& key) const {
  auto entry = FindEntry(mEntries, key);
  if (entry == mEntries.end()) {
    throw RuntimeError(ENOENT, "Dictionary has no key " + key);
  }
  return entry->second;
}
