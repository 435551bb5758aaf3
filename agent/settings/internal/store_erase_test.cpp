/*
 * Table-driven checks of eraseSettingsSubtree. Each case builds a store, erases one key, and
 * compares the remaining entries and the recorded previous values with expected maps. Separate
 * tests show that an index beyond 32 bits throws with the store and previous untouched, and that a
 * value already in previous wins over the removed one.
 */
#include "agent/settings/internal/store_erase.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;
using Entries = std::map<std::string, SettingValue>;

// Copies into a std::map, so the comparison with the expected Entries does not depend on the
// store's own container type.
Entries sorted(const SettingsMap& store) { return Entries(store.begin(), store.end()); }

struct EraseCase {
  const char* name;
  Entries before;
  const char* key;
  Entries after;
  Entries previous;
};
// Makes gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class SubtreeErase : public testing::TestWithParam<EraseCase> {};

TEST_P(SubtreeErase, RemovesRecordsAndRenumbers) {
  const EraseCase& c = GetParam();
  SettingsMap store(c.before.begin(), c.before.end());
  SettingValues previous;
  eraseSettingsSubtree(store, c.key, previous);
  EXPECT_EQ(sorted(store), c.after);
  EXPECT_EQ(previous, c.previous);
}

const auto a = stringValue("a"), b = stringValue("b"), c3 = stringValue("c"), d = stringValue("d");

// gaps_stay_gaps shows that "/list/5" becomes "/list/4" even though indices 2 to 4 are absent.
// digits_then_letters_stay shows that "8x" is no index and keeps its place, while "/a/9/y" moves
// to "/a/8/y". The final lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubtreeErase,
    testing::Values(
        EraseCase{"subtree_not_sibling_prefix",
                  {{"/a", a}, {"/a/b", b}, {"/a/b/c", c3}, {"/ab", d}},
                  "/a",
                  {{"/ab", d}},
                  {{"/a", a}, {"/a/b", b}, {"/a/b/c", c3}}},
        EraseCase{"later_elements_move_down",
                  {{"/list/0/x", a}, {"/list/1/x", b}, {"/list/2/x", c3}, {"/list/3/x", d}},
                  "/list/1",
                  {{"/list/0/x", a}, {"/list/1/x", c3}, {"/list/2/x", d}},
                  {{"/list/1/x", b}}},
        EraseCase{
            "gaps_stay_gaps", {{"/list/1/x", a}, {"/list/5/x", b}}, "/list/1", {{"/list/4/x", b}}, {{"/list/1/x", a}}},
        EraseCase{"non_numeric_sibling_stays", {{"/a/7", a}, {"/a/x/y", b}}, "/a/7", {{"/a/x/y", b}}, {{"/a/7", a}}},
        EraseCase{"digits_then_letters_stay",
                  {{"/a/7", a}, {"/a/8x/y", b}, {"/a/9/y", c3}},
                  "/a/7",
                  {{"/a/8x/y", b}, {"/a/8/y", c3}},
                  {{"/a/7", a}}},
        EraseCase{"plain_elements_move_down",
                  {{"/l/0", a}, {"/l/1", b}, {"/l/2", c3}},
                  "/l/1",
                  {{"/l/0", a}, {"/l/1", c3}},
                  {{"/l/1", b}}},
        EraseCase{"top_level_index",
                  {{"/0/x", a}, {"/1/x", b}, {"/2/x", c3}},
                  "/1",
                  {{"/0/x", a}, {"/1/x", c3}},
                  {{"/1/x", b}}},
        EraseCase{
            "deeper_remainder_kept", {{"/l/0/a/b", a}, {"/l/2/a/b", b}}, "/l/0", {{"/l/1/a/b", b}}, {{"/l/0/a/b", a}}},
        EraseCase{"absent_path_changes_nothing", {{"/a", a}}, "/b", {{"/a", a}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubtreeEraseFailure, AnIndexBeyond32BitsChangesNothing) {
  // Holds both the overflowing key and a child below it, so any removal made before the parse
  // would show in the comparison.
  SettingsMap store = {{"/a/99999999999", a}, {"/a/99999999999/x", b}, {"/a/5", c3}};
  const SettingsMap before = store;
  SettingValues previous;
  EXPECT_THROW(
      {
        try {
          // The index parse has to fail before the removal pass, otherwise "/a/99999999999/x"
          // would already be gone.
          eraseSettingsSubtree(store, "/a/99999999999", previous);
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), "stoi");
          // Rethrows so that EXPECT_THROW still sees the exception type after the message has been
          // checked.
          throw;
        }
      },
      std::out_of_range);
  EXPECT_EQ(store, before);
  EXPECT_TRUE(previous.empty());
}

TEST(SubtreeErasePrevious, KeepsAnEarlierValue) {
  SettingsMap store = {{"/a", a}};
  // previous already records b for "/a", so the a removed now must not replace it.
  SettingValues previous = {{"/a", b}};
  eraseSettingsSubtree(store, "/a", previous);
  EXPECT_EQ(previous.at("/a"), b);
}

}  // namespace
}  // namespace velmora::agent
