/*
 * Tests the relay by feeding text through an istringstream into a LogCapture and comparing the
 * captured level and text pairs: trimming, blank and unterminated lines, splits at
 * kMaxRelayedLineLength, level mapping and admission.
 */
#include "configure/log_relay.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/log_capture.h"

namespace velmora::configure {
namespace {

using Entries = std::vector<vhtest::LogCapture::Entry>;

// loggerLevel is the capture's threshold; the default admits every relayed level.
Entries relay(const std::string& input, int level = agent::LOG_LEVEL_INFO, int loggerLevel = agent::LOG_LEVEL_ALL) {
  vhtest::LogCapture capture(loggerLevel);
  std::istringstream in(input);
  relayLoggerLines(level, in);
  return capture.entries();
}

TEST(RelayLoggerLines, LogsEachTrimmedLine) {
  struct Case { std::string input; std::vector<std::string> texts; } cases[] = {
      {"", {}},
      {"one\n\nthree\n", {"one", "", "three"}},
      {"last without line end", {"last without line end"}},
      {"\n", {""}},
      {" \t text \r\n", {"text"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"inner  blanks stay\n", {"inner  blanks stay"}},
  };
  for (const Case& c : cases) {
    Entries expected;
    for (const std::string& text : c.texts) expected.emplace_back(agent::LOG_LEVEL_INFO, text);
    EXPECT_EQ(relay(c.input), expected) << c.input;
  }
}

TEST(RelayLoggerLines, SplitsLinesBeyondTheBound) {
  // A full-length line is logged when its last character arrives, so a line end right after it
  // adds nothing, as in the first case; the second line end still logs an empty line.
  const std::string full(kMaxRelayedLineLength, 'a');
  struct Case { std::string input; std::vector<std::string> texts; } cases[] = {
      {full + "\n", {full}},
      {full + "\n\n", {full, ""}},
      {full + "bcd\nnext", {full, "bcd", "next"}},
      {full + full + "x", {full, full, "x"}},
      {full, {full}},
  };
  for (const Case& c : cases) {
    const Entries entries = relay(c.input);
    ASSERT_EQ(entries.size(), c.texts.size()) << c.input.size();
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].second, c.texts[i]) << i;
  }
}

TEST(RelayLoggerLines, PriorityChoosesTheLevelAndTheLoggerAdmitsIt) {
  // Only a case-insensitive error or warn maps to 0 or 1; warning, err and a trailing space all
  // fall back to 2, the info level.
  struct Case { std::string priority; int level; } levels[] = {
      {"error", 0}, {"ERROR", 0}, {"Warn", 1}, {"warn", 1}, {"warning", 2}, {"err", 2}, {"info", 2},
      {"notice", 2}, {"debug", 2}, {"", 2}, {"error ", 2},
  };
  for (const Case& c : levels) EXPECT_EQ(relayLevelOf(c.priority), c.level) << c.priority;

  // An entry passes only when its level number does not exceed the capture's: error 0 passes at 0,
  // warning 1 does not.
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_ERROR, agent::LOG_LEVEL_ERROR), (Entries{{0, "x"}}));
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_WARNING, agent::LOG_LEVEL_ERROR), Entries{});
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_WARNING, agent::LOG_LEVEL_WARNING), (Entries{{1, "x"}}));
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_INFO, agent::LOG_LEVEL_WARNING), Entries{});
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_INFO, agent::LOG_LEVEL_INFO), (Entries{{2, "x"}}));
}

TEST(RelayLoggerLines, WithoutALoggerReadsToTheEnd) {
  // With no logger set, the relay must still read the stream to its end, which the eof from sgetc
  // shows.
  agent::globalLogger.reset();
  std::istringstream in("a\nb\n");
  relayLoggerLines(agent::LOG_LEVEL_ERROR, in);
  EXPECT_EQ(in.rdbuf()->sgetc(), std::char_traits<char>::eof());
}

}  // namespace
}  // namespace velmora::configure
