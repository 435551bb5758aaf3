/*
 * Tests the key-value reader at each level. A table of single lines checks what splitKeyValue
 * splits or skips, and an exhaustive run checks it against the regular expression it replaces, on
 * every short line. Further tests cover where a walk stops (first empty line, a callback's true,
 * or a read failure that is logged) and lines of 200,000 characters. They also cover
 * first-value-wins lookups in getKeyValuePairs and getValueOfKey, and the warning for a file that
 * cannot be opened. pairsOf and LogCapture are how most tests see the results.
 */
#include "reporter/system/key_value_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "testing/log_capture.h"
#include "testing/patterns.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects every pair in order; the callback always returns false, so the walk runs to the end of
// the text or to its first empty line.
Pairs pairsOf(const std::string& text, char separator) {
  std::istringstream in(text);
  Pairs seen;
  parseFileKeyValue(
      in,
      [&](const std::string& k, const std::string& v) {
        seen.emplace_back(k, v);
        return false;
      },
      separator);
  return seen;
}

struct LineCase {
  const char* name;
  std::string line;
  char separator;
  // nullopt means the line yields no pair at all.
  std::optional<std::pair<std::string, std::string>> pair;  // nullopt: skipped
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class KeyValueLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(KeyValueLine, SplitsOrSkipsTheLine) {
  const LineCase& c = GetParam();
  const Pairs seen = pairsOf(c.line, c.separator);
  if (c.pair)
    EXPECT_EQ(seen, Pairs{*c.pair});
  else
    EXPECT_EQ(seen, Pairs{});
}

// The shortest key wins, so "a:b:c" splits after the first colon. Blanks before a key stay in it
// while those before the separator are dropped. Only one final carriage return is removed: "a: b
// \r" keeps its trailing space in the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValueLine,
    ::testing::Values(LineCase{"memory_table_spaces", "MemTotal:       512 kB", ':', std::pair{"MemTotal", "512 kB"}},
                      LineCase{"tab_before_separator_not_in_key", "model name\t: Intel(R) Xeon(R)", ':',
                               std::pair{"model name", "Intel(R) Xeon(R)"}},
                      LineCase{"quotes_kept", "PRETTY_NAME=\"Debian GNU/Linux 12\"", '=',
                               std::pair{"PRETTY_NAME", "\"Debian GNU/Linux 12\""}},
                      LineCase{"separator_inside_value", "a:b:c", ':', std::pair{"a", "b:c"}},
                      LineCase{"trailing_blanks_kept", "a: b  ", ':', std::pair{"a", "b  "}},
                      LineCase{"final_carriage_return_dropped", "a: b\r", ':', std::pair{"a", "b"}},
                      LineCase{"blanks_before_final_carriage_return_kept", "a: b \r", ':', std::pair{"a", "b "}},
                      LineCase{"leading_blanks_belong_to_key", "  a : b", ':', std::pair{"  a", "b"}},
                      LineCase{"nothing_after_separator", "a:", ':', std::nullopt},
                      LineCase{"only_blanks_after_separator", "a:   ", ':', std::nullopt},
                      LineCase{"only_blanks_and_carriage_return_after_separator", "a: \t\r", ':', std::nullopt},
                      LineCase{"no_separator", "no separator here", ':', std::nullopt},
                      LineCase{"other_separator_only", "a=b", ':', std::nullopt},
                      LineCase{"carriage_return_inside_value", "a: b\rc", ':', std::nullopt},
                      LineCase{"carriage_return_inside_key", "a\rb: c", ':', std::nullopt},
                      LineCase{"empty_key", ": b", ':', std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForEachLine, StopsAtTheFirstEmptyLineAndWhenTheCallbackSaysSo) {
  struct Case {
    const char* name;
    std::string text;
    int stopAt;
    std::vector<std::string> seen;
    bool result;
    size_t warnings;
  } cases[] = {
      {"empty_line_ends_walk", "a\n\nb\n", 0, {"a"}, false, 0},
      {"last_line_without_line_feed", "a\nb", 0, {"a", "b"}, false, 0},
      {"last_line_with_line_feed_warns", "a\nb\n", 0, {"a", "b"}, false, 1},
      {"empty_file_warns", "", 0, {}, false, 1},
      {"callback_stops", "a\nb\nc\n", 2, {"a", "b"}, true, 0},
  };
  // With failbit set, "a\nb\n" throws on the getline after "b", which extracts nothing, giving one
  // warning. "a\nb" sets only eof while reading "b", so the loop ends quietly. An empty file fails
  // on the first read.
  for (const Case& c : cases) {
    vhtest::LogCapture log;
    std::istringstream in(c.text);
    std::vector<std::string> seen;
    const bool result = forEachLine(in, [&](const std::string& line) {
      seen.push_back(line);
      // A stopAt of 0 never matches, so the walk runs on; a stopAt of 2 returns true on "b", so
      // "c" is never read and the result is true.
      return static_cast<int>(seen.size()) == c.stopAt;
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(seen, c.seen) << c.name;
    // Only the prefix is counted because the exception's type name follows it. The size check then
    // shows that no other line was logged.
    EXPECT_EQ(log.count("KELVO_UTILITY: caught std::exception | type: "), c.warnings) << c.name;
    EXPECT_EQ(log.lines().size(), c.warnings) << c.name;
  }
}

TEST(ForEachLine, ACallbackExceptionIsLoggedAndEndsTheWalk) {
  vhtest::LogCapture log;
  std::istringstream in("a\nb\n");
  // The callback's exception is caught by forEachLine's own handler, logged with its type and
  // what() text, and turned into false.
  EXPECT_FALSE(forEachLine(in, [](const std::string&) -> bool { throw std::out_of_range("too big"); }));
  EXPECT_EQ(log.lines(), (std::vector<vhtest::LogCapture::Line>{
                             {1, "KELVO_UTILITY: caught std::exception | type: std::out_of_range | what(): too big"}}));
}

// The split against the regular expression it stands for, over every line of up to
// six characters drawn from the characters that matter.
TEST(SplitKeyValue, AgreesWithThePatternOnEveryShortLine) {
  // A letter, a space, the separator, a tab, a carriage return and '=' as a character that must
  // not act as a separator.
  const std::string alphabet = "a :\t\r=";
  const vhtest::Pattern pattern(R"(^(.+?)\s*:\s*(\S.*?)\r?$)");
  std::vector<std::string> lines = {""};
  // Builds the lines breadth first: each round extends every line of the previous length by each
  // of the 6 characters. That gives 1 + 6 + ... + 6^6 = 55,987 lines of length 0 to 6.
  for (std::size_t begin = 0, length = 0; length < 6; ++length) {
    const std::size_t end = lines.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char c : alphabet) lines.push_back(lines[i] + c);
    }
    begin = end;
  }
  for (const std::string& line : lines) {
    std::string key, value;
    const auto match = pattern.matchWhole(line);
    // Stops at the first line where match and split disagree, so the group checks below run only
    // when both found a pair.
    ASSERT_EQ(splitKeyValue(line, ':', key, value), match.has_value()) << testing::PrintToString(line);
    if (match) {
      EXPECT_EQ(key, match->groups[1]) << testing::PrintToString(line);
      EXPECT_EQ(value, match->groups[2]) << testing::PrintToString(line);
    }
  }
}

// Any separator is taken literally, and a line of any length splits: the regular
// expression engine recursed per character and crashed on 50,000.
TEST(ParseFileKeyValue, AnySeparatorAndAnyLineLength) {
  // '(' is special in a regular expression but is taken literally here.
  EXPECT_EQ(pairsOf("a(b\n", '('), (Pairs{{"a", "b"}}));
  const std::string longKey(200000, 'k'), longValue(200000, 'v');
  EXPECT_EQ(pairsOf(longKey + " : " + longValue + "\n", ':'), (Pairs{{longKey, longValue}}));
  // The key can only be blanks, and nothing follows the separator, so no value can start and no
  // pair is given.
  EXPECT_EQ(pairsOf(std::string(200000, ' ') + ":\n", ':'), Pairs{});
  // The shortest key is the first colon and the second colon is the separator. The value starts at
  // the third character: 200,000 - 2 = 199,998 colons.
  EXPECT_EQ(pairsOf(std::string(200000, ':') + "\n", ':'), (Pairs{{":", std::string(199998, ':')}}));
}

TEST(GetKeyValuePairs, FirstValueWinsAndTheWalkStopsWhenAllAreFilled) {
  // "c" is not wanted and the second "a" comes too late. Once "b" fills the last empty value, the
  // callback returns true and the "d" line stays unread.
  std::istringstream in("a: 1\nc: x\na: 2\nb: 3\nd: never reached\n");
  WantedKeys wanted = {{"a", ""}, {"b", ""}};
  EXPECT_TRUE(getKeyValuePairs(in, wanted, ':'));
  EXPECT_EQ(wanted, (WantedKeys{{"a", "1"}, {"b", "3"}}));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "d: never reached");
}

TEST(GetKeyValuePairs, KeysAfterTheFirstEmptyLineAreNotSeen) {
  vhtest::LogCapture log;
  // A blank line separates the processor table's blocks, so "stepping" in the second block is
  // never seen. The walk ends with false and logs nothing.
  std::istringstream in("vendor_id: GenuineIntel\n\nstepping: 9\n");
  WantedKeys wanted = {{"vendor_id", ""}, {"stepping", ""}};
  EXPECT_FALSE(getKeyValuePairs(in, wanted, ':'));
  EXPECT_EQ(wanted, (WantedKeys{{"vendor_id", "GenuineIntel"}, {"stepping", ""}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(GetKeyValuePairs, AnEmptyTableStopsAtTheFirstMatchingLine) {
  std::istringstream in("no pair\na: 1\n");
  // With no wanted keys every value counts as filled. The first line that splits, "a: 1", stops
  // the walk with true, while "no pair" never reaches the callback.
  WantedKeys wanted;
  EXPECT_TRUE(getKeyValuePairs(in, wanted, ':'));
  EXPECT_TRUE(wanted.empty());
}

TEST(GetValueOfKey, FromAFile) {
  vhtest::TempDir tmp;
  // Key comparison is case sensitive, so "memtotal" is skipped. The first "MemTotal" wins over the
  // later "9 kB", and the blanks after the colon are not part of the value.
  tmp.write("meminfo", "MemFree: 1 kB\nmemtotal: 2 kB\nMemTotal:  16318844 kB\nMemTotal: 9 kB\n");
  tmp.write("without", "MemFree: 1 kB\n");
  struct Case {
    const char* file;
    bool found;
    std::string value;
    std::vector<std::string> log;
  } cases[] = {
      {"meminfo", true, "16318844 kB", {}},
      {"without", false, "", {"KELVO_UTILITY: caught std::exception | type: "}},
      {"missing", false, "", {"KELVO_UTILITY: std::ifstream::open failed | file: " + (tmp / "missing").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    vhtest::LogCapture log;
    std::string value;
    EXPECT_EQ(getValueOfKey((tmp / c.file).string(), "MemTotal", value, ':'), c.found) << c.file;
    EXPECT_EQ(value, c.value) << c.file;
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), c.log.size()) << c.file;
    // rfind at position 0 tests for a prefix, since the exception text and path details vary.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind(c.log[i], 0), 0u) << texts[i];
  }
}

TEST(OpenInputFile, AMissingFileIsRefusedWithAWarning) {
  vhtest::TempDir tmp;
  vhtest::LogCapture log;
  std::ifstream stream;
  EXPECT_FALSE(openInputFile((tmp / "none").string(), stream));
  EXPECT_EQ(log.lines(), (std::vector<vhtest::LogCapture::Line>{
                             {1, "KELVO_UTILITY: std::ifstream::open failed | file: " + (tmp / "none").string()}}));
}

TEST(KeyValueLogging, NothingIsWrittenBelowWarningLevel) {
  // The capture records only error level and above, so the missing file's warning is left out.
  vhtest::LogCapture log(LOG_LEVEL_ERROR);
  std::string value;
  EXPECT_FALSE(getValueOfKey("/nonexistent/vh-file", "k", value, ':'));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velmora::agent::kelvo
