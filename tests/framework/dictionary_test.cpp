/*
 * Checks that iteration follows first insertion, that setting an existing key replaces its value
 * in place, and that looking up an absent key throws. Each test fills its own table and reads
 * values back with std::get, which itself throws when the stored alternative has another type.
 */
#include "framework/dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Dictionary, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary table;
  table.Set("ListCommands()", std::string("Lists the available commands"));
  table.Set("Quit()", std::string("Quits helper app execution."));
  table.Set("Written", true);
  table.Set("Count", int64_t{-7});
  // Fifth call but fourth entry: the key is already second and stays there.
  table.Set("Quit()", std::string("replaced"));

  std::vector<std::string> keys;
  for (const auto& [key, value] : table) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"ListCommands()", "Quit()", "Written", "Count"}));
  EXPECT_EQ(table.Count(), 4U);
  EXPECT_EQ(std::get<std::string>(table.Value("Quit()")), "replaced");
  EXPECT_TRUE(std::get<bool>(table.Value("Written")));
  EXPECT_EQ(std::get<int64_t>(table.Value("Count")), -7);
}

TEST(Dictionary, HoldsErrorObjectsAndRejectsMissingKeys) {
  Dictionary update;
  update.Set("Error", RuntimeError(32, "Broken pipe"));
  ASSERT_TRUE(update.HasKey("Error"));
  const auto& error = std::get<RuntimeError>(update.Value("Error"));
  EXPECT_EQ(error.ErrorNumber(), 32);
  EXPECT_EQ(error.Message(), "Broken pipe");

  // Keys are compared with case, so the stored "Error" does not answer for "error".
  EXPECT_FALSE(update.HasKey("error"));
  EXPECT_THROW(update.Value("Written"), RuntimeError);
}
