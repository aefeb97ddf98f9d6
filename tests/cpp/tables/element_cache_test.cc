#include "tables/element_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace ormix_tables {
namespace {

TEST(TextElementCache, FindsWhatWasEnteredAndNothingElse) {
  TextElementCache cache;
  EXPECT_EQ(cache.find("Paris"), nullptr);
  cache.insert("Paris", 3);
  cache.insert("", 0);  // "not found" answers are kept like any other
  cache.insert("Par", 0);
  ASSERT_NE(cache.find("Paris"), nullptr);
  EXPECT_EQ(*cache.find("Paris"), 3);
  ASSERT_NE(cache.find(""), nullptr);
  EXPECT_EQ(*cache.find(""), 0);
  EXPECT_EQ(*cache.find("Par"), 0);
  EXPECT_EQ(cache.find("Pari"), nullptr);
  EXPECT_EQ(cache.find("Parisx"), nullptr);
  EXPECT_EQ(cache.find("paris"), nullptr);
}

TEST(TextElementCache, KeepsEveryEntryThroughGrowthAndAlternatingLookups) {
  // Keys of every length around the 8-byte words the comparison reads, sharing long prefixes, so
  // that a comparison that stops early or reads the wrong bytes shows.
  std::vector<std::string> keys;
  for (int k = 0; k < 5000; ++k) keys.push_back(std::string(static_cast<std::size_t>(k % 23), 'x') + std::to_string(k));
  TextElementCache cache;
  std::unordered_map<std::string, std::int32_t> reference;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    ASSERT_EQ(cache.find(keys[k]), nullptr) << keys[k];
    cache.insert(keys[k], static_cast<std::int32_t>(k + 1));
    reference[keys[k]] = static_cast<std::int32_t>(k + 1);
  }
  EXPECT_EQ(cache.size(), keys.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::string& key = keys[(k * 7919) % keys.size()];
      const std::int32_t* found = cache.find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*found, reference[key]) << key;
      EXPECT_EQ(cache.find(key + "y"), nullptr) << key;
    }
  }
}

TEST(TextElementCache, GuessesFromEarlierOrdersNeverGiveAnotherEntry) {
  // An inner index cycles through its elements; then the order changes, entries repeat, and new
  // entries make the table grow: whatever the cache guesses from the order it saw, every lookup
  // must give the text's own entry.
  std::vector<std::string> keys;
  for (int k = 0; k < 40; ++k) keys.push_back("k" + std::to_string(k));
  TextElementCache cache;
  for (std::size_t k = 0; k < keys.size(); ++k) cache.insert(keys[k], static_cast<std::int32_t>(k + 1));
  std::vector<std::size_t> order;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < keys.size(); ++k) order.push_back(k);  // cycling
  }
  for (std::size_t k = keys.size(); k-- > 0;) order.push_back(k);  // reversed
  for (std::size_t k = 0; k < keys.size(); ++k) {
    order.push_back(k);
    order.push_back(k);  // repeated
  }
  for (std::size_t k = 0; k < 200; ++k) order.push_back((k * 17) % keys.size());  // scattered
  for (const std::size_t k : order) {
    const std::int32_t* found = cache.find(keys[k]);
    ASSERT_NE(found, nullptr) << keys[k];
    EXPECT_EQ(*found, static_cast<std::int32_t>(k + 1)) << keys[k];
    EXPECT_EQ(cache.find(keys[k] + "x"), nullptr);
  }
  for (int k = 40; k < 200; ++k) {  // growth renumbers the slots
    keys.push_back("k" + std::to_string(k));
    cache.insert(keys.back(), k + 1);
    const std::size_t earlier = static_cast<std::size_t>(k) % 40;
    ASSERT_NE(cache.find(keys[earlier]), nullptr);
    EXPECT_EQ(*cache.find(keys[earlier]), static_cast<std::int32_t>(earlier + 1));
  }
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(*cache.find(keys[k]), static_cast<std::int32_t>(k + 1));
}

TEST(TextElementCache, BytesAfterANulCount) {
  TextElementCache cache;
  cache.insert(std::string_view("a\0b", 3), 1);
  EXPECT_EQ(cache.find(std::string_view("a\0c", 3)), nullptr);
  EXPECT_EQ(*cache.find(std::string_view("a\0b", 3)), 1);
}

}  // namespace
}  // namespace ormix_tables
