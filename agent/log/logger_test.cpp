/*
 * Covers the agent's logging: level names, timestamp text, the file logger's line format, level
 * filtering, id overrides, file modes and descriptor flags, refusal of unsuitable log paths, whole
 * lines under many threads, the console logger and the logging macros. Most file tests make a
 * temporary folder, construct a FileLogger on a path inside it, log, then read the file back
 * through lines() and match each line. The global logger tests install a logger into the
 * process-wide globalLogger and reset it afterwards, so later tests start without one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/log/host_name.h"
#include "agent/log/log.h"
#include "agent/log/logger.h"
#include "testing/patterns.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

// Splits on '\n' with getline: a final newline yields no empty last element, so the count equals
// the lines written, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(LogLevelName, NamesEachLevelAndUnknownOnes) {
  struct Case {
    int level;
    const char* name;
  } cases[] = {{0, "error"}, {1, "warning"}, {2, "info"}, {3, "debug"}, {4, "trace"}, {5, "???"}, {-1, "???"}};
  for (const Case& c : cases) {
    std::ostringstream out;
    logLevelName(out, c.level);
    EXPECT_EQ(out.str(), c.name) << c.level;
  }
}

// tm_year counts from 1900 and tm_mon from zero, so 126 and 4 print as 2026-05. tm_gmtoff is
// seconds east of UTC shown as hours and minutes: -12600 is -3 h 30 min, giving -03:30.
// Milliseconds pad to three digits, so 42 gives 042.
TEST(LogTimestamp, FormatsMillisecondsAndUtcOffset) {
  struct Case {
    long offset;
    int64_t ms;
    const char* expected;
  } cases[] = {
      {7200, 42, "2026-05-27T14:03:09.042+02:00"},
      {-12600, 999, "2026-05-27T14:03:09.999-03:30"},
      {0, 0, "2026-05-27T14:03:09.000+00:00"},
      {19800 + 59, 7, "2026-05-27T14:03:09.007+05:30"},  // leftover seconds are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.ms << " ms");
    LogTime time;
    time.milliseconds = c.ms;
    time.local.tm_year = 126;
    time.local.tm_mon = 4;
    time.local.tm_mday = 27;
    time.local.tm_hour = 14;
    time.local.tm_min = 3;
    time.local.tm_sec = 9;
    time.local.tm_gmtoff = c.offset;
    std::ostringstream out;
    formatLogTimestamp(out, time);
    EXPECT_EQ(out.str(), c.expected);
  }
  // A zeroed LogTime prints its fields unnormalised, so day 0 appears as "00".
  std::ostringstream zero;
  formatLogTimestamp(zero, LogTime{});
  EXPECT_EQ(zero.str(), "1900-01-00T00:00:00.000+00:00");
}

TEST(LogTimestamp, CurrentTimeFollowsTheTimeZone) {
  // Copied at once because a later setenv may invalidate the pointer getenv returned.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* suffix;
  } cases[] = {{"UTC0", "+00:00"}, {"<-0330>3:30", "-03:30"}, {"<+0545>-5:45", "+05:45"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "TZ=" << c.tz);
    // tzset makes the local-time conversion inside currentLogTime read the new TZ. In POSIX TZ a
    // positive offset lies west of UTC, so "<-0330>3:30" shows -03:30.
    setenv("TZ", c.tz, 1);
    tzset();
    std::ostringstream out;
    formatLogTimestamp(out, currentLogTime());
    EXPECT_TRUE(out.str().ends_with(c.suffix)) << out.str();
    EXPECT_TRUE(vhtest::matchesWhole(out.str(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"));
  }
  // Restores TZ, or removes it, so later tests see the environment they started with.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(FileLogger, WritesTheLineFormat) {
  vhtest::TempDir dir;
  FileLogger logger("vhaur", dir / "vhaur.log");
  logger.level = LOG_LEVEL_INFO;
  logger.log(LOG_LEVEL_WARNING, "MAIN: the text");
  const auto written = lines(vhtest::readFile(dir / "vhaur.log"));
  ASSERT_EQ(written.size(), 1u);
  // Line layout: timestamp, host, ident[pid][tid], a colon, the level name, then the text; warning
  // (1) passes the info level (2).
  const std::string expected = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )" + hostName() + R"( vhaur\[)" +
                               std::to_string(getpid()) + R"(\]\[)" + std::to_string(gettid()) +
                               R"(\]: warning: MAIN: the text)";
  EXPECT_TRUE(vhtest::matchesWhole(written[0], expected)) << written[0];
}

TEST(FileLogger, AdmitsMessagesUpToItsLevel) {
  struct Case {
    int loggerLevel;
    int written;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 5}, {-1, 0}};
  for (const Case& c : cases) {
    vhtest::TempDir dir;
    FileLogger logger("t", dir / "t.log");
    logger.level = c.loggerLevel;
    for (int level = 0; level <= 4; ++level) logger.log(level, "m");
    EXPECT_EQ(static_cast<int>(lines(vhtest::readFile(dir / "t.log")).size()), c.written) << c.loggerLevel;
  }
}

TEST(FileLogger, FixedPidReplacesBothIds) {
  vhtest::TempDir dir;
  FileLogger logger("t", dir / "t.log");
  // fixedPid replaces both ids, on another thread and for a record carrying its own ids 5 and 6.
  logger.fixedPid = 4711;
  std::thread([&] { logger.log(0, "from a thread"); }).join();
  logger.write(LogRecord{currentLogTime(), "otherhost", "relayed", 5, 6, 1, "record"});
  const auto written = lines(vhtest::readFile(dir / "t.log"));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find(" t[4711][4711]: error: from a thread"), std::string::npos) << written[0];
  EXPECT_NE(written[1].find(" otherhost relayed[4711][4711]: warning: record"), std::string::npos) << written[1];
}

TEST(FileLogger, RecordIdsAndDefaults) {
  vhtest::TempDir dir;
  FileLogger logger("t", dir / "t.log");
  logger.write(LogRecord{currentLogTime(), "h", "id", 5, 6, 0, "a"});
  logger.write(LogRecord{currentLogTime(), "h", "id", 0, 0, 0, "b"});
  // No level is set, and this record at level 3 is dropped, so the default level admits warning
  // (1) and below. Zero ids in the second record become the calling process and thread ids.
  logger.write(LogRecord{currentLogTime(), "h", "id", 0, 0, 3, "dropped at level 1"});
  const auto written = lines(vhtest::readFile(dir / "t.log"));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find(" h id[5][6]: error: a"), std::string::npos);
  EXPECT_NE(written[1].find("[" + std::to_string(getpid()) + "][" + std::to_string(gettid()) + "]"), std::string::npos);
}

TEST(FileLogger, TextIsNeverAFormat) {
  vhtest::TempDir dir;
  FileLogger logger("t", dir / "t.log");
  // The text goes out literally, with no printf expansion, and its embedded newline is kept.
  logger.log(0, "%s%n%d\nsecond line");
  EXPECT_NE(vhtest::readFile(dir / "t.log").find("error: %s%n%d\nsecond line\n"), std::string::npos);
}

TEST(FileLogger, CreatesNewFilesWith0600AndKeepsExistingModes) {
  vhtest::TempDir dir;
  // With umask 0, the mode seen on the new file is the logger's own creation mode and not one
  // reduced by the mask.
  const mode_t old = umask(0);
  { FileLogger created("t", dir / "new.log"); }
  umask(old);
  EXPECT_EQ(vhtest::fileMode(dir / "new.log"), 0600u);
  dir.write("old.log", "before\n", 0644);
  {
    FileLogger existing("t", dir / "old.log");
    existing.log(0, "appended");
  }
  EXPECT_EQ(vhtest::fileMode(dir / "old.log"), 0644u);
  // An existing file keeps its mode and content: lines are appended, never truncated.
  EXPECT_TRUE(vhtest::readFile(dir / "old.log").starts_with("before\n"));
  EXPECT_NO_THROW(FileLogger("t", "/dev/null").log(0, "x"));
}

TEST(FileLogger, DescriptorIsCloseOnExec) {
  vhtest::TempDir dir;
  FileLogger logger("t", dir / "t.log");
  int found = 0;
  // Each /proc/self/fd entry is a link to what the descriptor opened. Exactly one must lead to the
  // log, and it must carry FD_CLOEXEC so programs started by exec do not inherit it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == dir / "t.log") {
      ++found;
      const int fd = std::stoi(entry.path().filename().string());
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
  }
  EXPECT_EQ(found, 1);
}

TEST(FileLogger, FailsToOpenInAMissingDirectory) {
  vhtest::TempDir dir;
  // The logger makes no folders: a missing parent makes construction throw, with the path quoted
  // in the message.
  const auto path = dir / "missing/t.log";
  try {
    FileLogger logger("t", path);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open log file '" + path.string() + "'");
  }
}

// Only a regular file of the effective user's is logged to, wherever it lies: what
// stands at the name otherwise is refused at once, never written through or waited on.
TEST(FileLogger, RefusesALinkAFifoOrAFileOfAnotherAccount) {
  vhtest::TempDir dir;
  const auto target = dir.write("target", "kept\n", 0600);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    // Opening a fifo for writing would block until a reader appears, so the test also shows the
    // refusal is immediate. Handing a file to uid 65534 needs root, so that case is skipped for
    // other users.
    bool needsRoot;
  } cases[] = {
      {"link", [&](const auto& at) { std::filesystem::create_symlink(target, at); }, false},
      {"fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"file_of_another_account",
       [&](const auto& at) {
         dir.write(at.filename(), "theirs\n", 0666);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    const auto path = dir / (std::string(c.name) + ".log");
    c.make(path);
    try {
      FileLogger logger("t", path);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "failed to open log file '" + path.string() + "'");
    }
  }
  // The link's target is unchanged, so nothing was written through the link.
  EXPECT_EQ(vhtest::readFile(target), "kept\n");
  if (::geteuid() == 0) {
    EXPECT_EQ(vhtest::readFile(dir / "file_of_another_account.log"), "theirs\n");
  }
}

TEST(FileLogger, LinesOfManyThreadsNeverInterleave) {
  vhtest::TempDir dir;
  FileLogger logger("t", dir / "t.log");
  // Eight threads each write 100 lines of just over 2000 bytes. A torn or mixed write would change
  // the line count or leave a line not ending in the whole payload.
  const std::string payload(2000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) logger.log(0, std::to_string(t) + payload);
    });
  }
  for (auto& th : threads) th.join();
  const auto written = lines(vhtest::readFile(dir / "t.log"));
  ASSERT_EQ(written.size(), 800u);
  for (const auto& l : written) EXPECT_TRUE(l.ends_with(payload)) << l.substr(0, 80);
}

TEST(ConsoleLogger, WritesToStandardOutput) {
  ConsoleLogger logger("daemon");
  // A console logger starts at warning, so the info message is dropped.
  EXPECT_EQ(logger.level, LOG_LEVEL_WARNING);
  testing::internal::CaptureStdout();
  logger.log(LOG_LEVEL_INFO, "dropped");
  logger.log(LOG_LEVEL_WARNING, "kept");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_TRUE(
      out.ends_with(" daemon[" + std::to_string(getpid()) + "][" + std::to_string(gettid()) + "]: warning: kept\n"))
      << out;
}

TEST(GlobalLogger, AdmissionSkipsFormattingOfSuppressedMessages) {
  vhtest::TempDir dir;
  auto logger = std::make_unique<FileLogger>("t", dir / "t.log");
  logger->level = LOG_LEVEL_WARNING;
  globalLogger.install(std::move(logger));
  int built = 0;
  // built counts how often the stream expression is evaluated. A suppressed VH_DEBUG must not
  // evaluate it, and after reset() no logger exists, so VH_ERROR evaluates nothing either.
  auto text = [&] {
    ++built;
    return "x";
  };
  VH_DEBUG("TAG: " << text());
  VH_WARNING("TAG: " << text());
  EXPECT_EQ(built, 1);
  globalLogger.reset();
  VH_ERROR("TAG: " << text());  // no logger: dropped
  EXPECT_EQ(built, 1);
  EXPECT_EQ(lines(vhtest::readFile(dir / "t.log")).size(), 1u);
}

}  // namespace
}  // namespace velmora::agent
