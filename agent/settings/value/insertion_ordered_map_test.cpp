/*
 * Checks InsertionOrderedMap against std::map as a model for its contents, and against expected
 * key lists for its order. The tests show how erasure works: the last entry moves into the erased
 * entry's place, so iteration follows insertion order only until the first erase. Erasing through
 * an iterator returns the position that now holds the moved entry. Equality compares the entries
 * regardless of their order.
 */
#include "agent/settings/value/insertion_ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velmora::agent {
namespace {
using Map = InsertionOrderedMap<int>;
using Model = std::map<std::string, int>;

// Copying into std::map drops the insertion order, so comparisons made through this helper check
// the entries alone.
Model contents(const Map& map) { return Model(map.begin(), map.end()); }
std::vector<std::string> keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

// Random insertions, erasures and lookups over a few hundred keys, through many
// growths of the index and long probe chains, against std::map.
TEST(InsertionOrderedMap, AgreesWithAnOrderedMapUnderRandomChanges) {
  // A fixed seed keeps the 40000 steps the same on every run, so a failure reproduces.
  std::mt19937 random(7);
  Map map;
  Model model;
  for (int step = 0; step < 40000; ++step) {
    // Only 600 possible keys make repeats frequent: inserts often hit existing keys and erases
    // often hit present ones.
    const std::string key = "/k" + std::to_string(random() % 600);
    switch (random() % 6) {
      case 0:
      case 1: {
        const int value = static_cast<int>(random() % 1000);
        // try_emplace must report an insertion exactly when the model does, and must keep the old
        // value otherwise.
        EXPECT_EQ(map.try_emplace(key, value).second, model.try_emplace(key, value).second);
        break;
      }
      case 2:
        map.insert_or_assign(key, step);
        model.insert_or_assign(key, step);
        break;
      case 3:
        EXPECT_EQ(map.erase(key), model.erase(key));
        break;
      case 4:
        if (const auto found = map.find(key); found != map.end()) map.erase(found);
        model.erase(key);
        break;
      default: {
        const auto found = map.find(key);
        ASSERT_EQ(found != map.end(), model.count(key) == 1) << key;
        if (found != map.end()) {
          EXPECT_EQ(found->second, model[key]);
        }
        break;
      }
    }
    // Size is checked after every step, so a drift is caught at the step that caused it.
    ASSERT_EQ(map.size(), model.size());
  }
  EXPECT_EQ(contents(map), model);
  for (const auto& [key, value] : model) EXPECT_EQ(map.at(key), value);
  EXPECT_THROW(map.at("/absent"), std::out_of_range);
}

TEST(InsertionOrderedMap, IteratesInInsertionOrderAndAnErasedEntryTakesTheLast) {
  Map map;
  for (const char* key : {"/d", "/a", "/c", "/b", "/e"}) map[key] = 1;
  EXPECT_EQ(keys(map), (std::vector<std::string>{"/d", "/a", "/c", "/b", "/e"}));
  map.erase("/a");
  // Erasing /a at position 1 moves /e, the last entry, into that slot, while /c and /b keep their
  // places.
  EXPECT_EQ(keys(map), (std::vector<std::string>{"/d", "/e", "/c", "/b"}));
  map.erase("/b");  // the last entry: nothing moves
  map["/f"] = 2;
  EXPECT_EQ(keys(map), (std::vector<std::string>{"/d", "/e", "/c", "/f"}));
  EXPECT_EQ(map.find("/e")->second, 1);  // the moved entry is found at its new place
}

TEST(InsertionOrderedMap, ErasingWhileIteratingVisitsEveryEntryOnce) {
  Map map;
  for (int i = 0; i < 1000; ++i) map["/" + std::to_string(i)] = i;
  std::vector<int> seen;
  for (auto it = map.begin(); it != map.end();) {
    seen.push_back(it->second);
    // Erase returns the slot that now holds the former last entry, which has not been visited yet,
    // so nothing is skipped. The multiples of three from 0 to 999 are 334 entries, which leaves
    // 666.
    it = it->second % 3 == 0 ? map.erase(it) : std::next(it);
  }
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(map.size(), 666u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(map.contains("/" + std::to_string(i)), i % 3 != 0) << i;
}

TEST(InsertionOrderedMap, EraseIfKeepsTheOrderAndSeesTheMapAsItWas) {
  Map map{{"/a", 1}, {"/a/b", 2}, {"/c", 3}, {"/a/b/c", 4}, {"/d", 5}};
  // Erases the entries whose parent is in the map: the parent's own erasure does not count.
  const auto erased = erase_if(map, [&map](const Map::value_type& entry) {
    // The parent is the text before the last slash: /a/b/c gives /a/b, and /a gives an empty key,
    // which is never present.
    return map.contains(entry.first.substr(0, entry.first.rfind('/')));
  });
  // Two entries are erased: /a/b, and /a/b/c because the predicate still saw /a/b in the map.
  EXPECT_EQ(erased, 2u);
  EXPECT_EQ(keys(map), (std::vector<std::string>{"/a", "/c", "/d"}));
  EXPECT_EQ(map.find("/d")->second, 5);
  EXPECT_FALSE(map.contains("/a/b/c"));
}

TEST(InsertionOrderedMap, CopiesMovesClearsAndCompares) {
  Map map;
  map.reserve(100);
  for (int i = 0; i < 100; ++i) map["/" + std::to_string(i)] = i;
  const Map copy = map;
  Map reversed(std::make_reverse_iterator(map.end()), std::make_reverse_iterator(map.begin()), 1024);
  EXPECT_EQ(copy, map);
  EXPECT_EQ(reversed, map);  // the same entries in another order
  EXPECT_NE(keys(reversed), keys(map));
  Map moved = std::move(map);
  EXPECT_EQ(moved, copy);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(moved.contains("/1"));
  moved["/1"] = 7;
  EXPECT_EQ(moved.at("/1"), 7);
  reversed["/1"] = 8;
  EXPECT_NE(reversed, copy);
}

}  // namespace
}  // namespace velmora::agent
