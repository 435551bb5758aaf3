/*
 * Unit tests of the relay, driven through relay(), which runs relayLoggerLines over a string while
 * a LogCapture with threshold loggerLevel is alive and returns the (level, text) entries it
 * recorded. The cases cover trimming and empty lines, splitting at kMaxRelayedLineLength, pieces
 * that rejoin across blanks and multibyte characters, the mapping from priority to level, the
 * logger's admission, and reading to the end without a logger.
 */
#include "configure/logrelay/log_relay.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/log_capture.h"
#include "testing/string_streams.h"

namespace velmora::configure {
namespace {

using Entries = std::vector<vhtest::LogCapture::Entry>;

// The capture is created before the call so that it collects every entry; the default threshold
// admits all levels.
Entries relay(const std::string& input, int level = agent::LOG_LEVEL_INFO, int loggerLevel = agent::LOG_LEVEL_ALL) {
  vhtest::LogCapture capture(loggerLevel);
  std::istringstream in(input);
  relayLoggerLines(level, in);
  return capture.entries();
}

TEST(RelayLoggerLines, LogsEachTrimmedLine) {
  struct Case {
    std::string input;
    std::vector<std::string> texts;
  } cases[] = {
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
    // Every expected entry is at info level, the default level of relay.
    for (const std::string& text : c.texts) expected.emplace_back(agent::LOG_LEVEL_INFO, text);
    EXPECT_EQ(relay(c.input), expected) << c.input;
  }
}

// A piece is logged as soon as the buffer reaches the bound, so the line end that follows adds no
// empty line. Leading blanks are skipped before counting, which lets "  \t" + full still fit in
// one piece.
TEST(RelayLoggerLines, SplitsLinesBeyondTheBound) {
  const std::string full(kMaxRelayedLineLength, 'a');
  struct Case {
    std::string input;
    std::vector<std::string> texts;
  } cases[] = {
      {full + "\n", {full}},
      {full + "\n\n", {full, ""}},
      {full + "bcd\nnext", {full, "bcd", "next"}},
      {full + full + "x", {full, full, "x"}},
      {full, {full}},
      {"  \t" + full + " \n", {full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const Entries entries = relay(c.input);
    // The size is asserted first so the loop below stays in range; the message prints the input's
    // length instead of its huge text.
    ASSERT_EQ(entries.size(), c.texts.size()) << c.input.size();
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].second, c.texts[i]) << i;
  }
}

// The pieces of a long line joined give the trimmed line back: blanks at a split are
// kept, with the piece they begin, and a character is never cut in two.
TEST(RelayLoggerLines, PiecesOfALongLineJoinToTheLine) {
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  const auto blanks = [](std::size_t n) { return std::string(n, ' '); };
  const std::size_t bound = kMaxRelayedLineLength;
  // Characters of two, three and four bytes, used to place a multibyte character across the split
  // point.
  const std::string eAcute = "\xc3\xa9", euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> texts;
  } cases[] = {
      {"blank_at_the_split", a(bound - 1) + " b", {a(bound - 1), " b"}},
      {"run_of_blanks_at_the_split", a(bound - 3) + blanks(10) + "b", {a(bound - 3), blanks(10) + "b"}},
      {"blanks_at_the_split_end_the_line", a(bound - 2) + blanks(5), {a(bound - 2)}},
      {"blanks_longer_than_the_bound", "x" + blanks(bound + 5) + "y", {"x", blanks(bound), blanks(5) + "y"}},
      {"two_bytes_across_the_split", a(bound - 1) + eAcute + "z", {a(bound - 1), eAcute + "z"}},
      {"three_bytes_across_the_split", a(bound - 2) + euro, {a(bound - 2), euro}},
      {"four_bytes_across_the_split", a(bound - 1) + smile, {a(bound - 1), smile}},
      {"four_bytes_end_the_piece", a(bound - 4) + smile + "z", {a(bound - 4) + smile, "z"}},
      {"latin1_lead_byte_goes_with_the_next_piece", a(bound - 1) + "\xe9\xe9", {a(bound - 1), "\xe9\xe9"}},
  };
  // Each case is checked without a line end, with "\n" and with "\r\n" before "next"; the carriage
  // return is trimmed at the line end, so the pieces stay the same.
  for (const Case& c : cases) {
    Entries expected;
    for (const std::string& text : c.texts) expected.emplace_back(agent::LOG_LEVEL_INFO, text);
    EXPECT_EQ(relay(c.line), expected) << c.name << " without a line end";
    expected.emplace_back(agent::LOG_LEVEL_INFO, "next");
    EXPECT_EQ(relay(c.line + "\n" + "next"), expected) << c.name;
    EXPECT_EQ(relay(c.line + "\r\n" + "next"), expected) << c.name << " with a carriage return";
  }
}

// Matching ignores case but not surrounding blanks, so "error " falls back to 2.
TEST(RelayLoggerLines, PriorityChoosesTheLevelAndTheLoggerAdmitsIt) {
  struct Case {
    std::string priority;
    int level;
  } levels[] = {
      {"error", 0}, {"ERROR", 0},  {"Warn", 1},  {"warn", 1}, {"warning", 2}, {"err", 2},
      {"info", 2},  {"notice", 2}, {"debug", 2}, {"", 2},     {"error ", 2},
  };
  for (const Case& c : levels) EXPECT_EQ(relayLevelOf(c.priority), c.level) << c.priority;

  // A line is recorded only when its level is at most the threshold: warning (1) under an error
  // threshold (0) records nothing.
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_ERROR, agent::LOG_LEVEL_ERROR), (Entries{{0, "x"}}));
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_WARNING, agent::LOG_LEVEL_ERROR), Entries{});
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_WARNING, agent::LOG_LEVEL_WARNING), (Entries{{1, "x"}}));
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_INFO, agent::LOG_LEVEL_WARNING), Entries{});
  EXPECT_EQ(relay("x\n", agent::LOG_LEVEL_INFO, agent::LOG_LEVEL_INFO), (Entries{{2, "x"}}));
}

TEST(RelayLoggerLines, WithoutALoggerReadsToTheEnd) {
  agent::globalLogger.reset();
  std::istringstream in("a\nb\n");
  relayLoggerLines(agent::LOG_LEVEL_ERROR, in);
  // Even with the global logger reset, the relay must consume the whole input; sgetc returning eof
  // shows that nothing is left unread.
  EXPECT_EQ(in.rdbuf()->sgetc(), std::char_traits<char>::eof());
}

// The action reads the input stream it is given, at the priority's level, and writes nothing.
TEST(RelayLogger, TheActionRelaysTheInputStreamItIsGiven) {
  vhtest::LogCapture capture;
  vhtest::StringStreams streams("first\n  second \n");
  ToolOptions options;
  options.loggerPriority = "warn";
  // The action returns 1 whatever it relays, and it reads streams.in to its end.
  EXPECT_EQ(handleRelayLogger(options, streams), 1);
  EXPECT_EQ(capture.entries(), (Entries{{agent::LOG_LEVEL_WARNING, "first"}, {agent::LOG_LEVEL_WARNING, "second"}}));
  EXPECT_EQ(streams.in.rdbuf()->sgetc(), std::char_traits<char>::eof());
  EXPECT_EQ(streams.outText() + streams.errText(), "");
}

}  // namespace
}  // namespace velmora::configure
