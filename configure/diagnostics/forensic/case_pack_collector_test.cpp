/*
 * Tests the collector's summary rows against the files its commands leave in the pack. It checks
 * one row per call, an N/A row for a tool that is missing or declared missing, status texts taken
 * from strerror, and a summary descriptor that the commands do not inherit. A collection fails
 * with 31 and logs the failing step when the summary cannot be opened or fully written.
 */
#include "configure/diagnostics/forensic/case_pack_collector.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configure/diagnostics/forensic/forensic_test_fixture.h"
#include "testing/log_capture.h"
#include "testing/patterns.h"
#include "testing/scoped_env.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using forensictest::ForensicFixture;
using forensictest::rowsOf;
using testing::ElementsAre;
using vhtest::readFile;

constexpr char kSummary[] = "Forensics Collection Summary.csv";

// The pattern checks the shape of the timestamp, not the calendar: it allows second 60 and days 00
// to 39.
TEST(CurrentTimestamp, IsTheEnglishLocalTimeOfTheRow) {
  EXPECT_TRUE(vhtest::matchesWhole(currentTimestamp(),
                                   "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                   "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}"))
      << currentTimestamp();
}

TEST(RunCommandWrapper, WritesOneRowPerCommandAndRunsOnlyPresentTools) {
  ForensicFixture fixture;
  // A fake tool that prints a line and exits 1, so its output is kept and its row says Failed.
  fixture.fakes.add("fails", "echo partial; exit 1");
  // A pack folder whose name a shell would split and expand unless it is quoted.
  const fs::path pack = fixture.tmp / "pack it's $HOME";
  fs::create_directories(pack / "group");
  CasePackCollector collector;
  ASSERT_TRUE(collector.init(pack.string()));
  struct Case {
    std::string tool, command, file;
    bool checkExists, exists;
  } cases[] = {
      {"uname", "uname -s", "uname.txt", true, false},
      {"uname", "uname -s", "uname.txt", true, false},  // the same file: appended
      {"fails", "fails", "fails.txt", true, false},
      {"absent", "absent -x", "absent.txt", true, false},
      {"uname", "uname -s", "skipped.txt", false, false},  // the caller says missing
      {"absent", "absent -x", "forced.txt", false, true},  // the caller says present
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.command);
    // Every call returns 0 whatever the tool did; only the rows and the files show the result.
    EXPECT_EQ(collector.runCommandWrapper(c.tool, c.command, "group", c.file, c.checkExists, c.exists), 0);
  }
  EXPECT_EQ(collector.writeToReport("Copy", "Copy /etc/passwd", "group", "passwd", 0), 0);
  EXPECT_EQ(collector.writeToReport("Copy", "Copy /etc/shadow", "group", "shadow", 1), 0);
  ASSERT_TRUE(collector.unInit());
  EXPECT_TRUE(collector.destDir.empty());
  // The expected rows lack the leading timestamp. The forced absent tool runs and fails with 127,
  // the shell's status for a command not found.
  EXPECT_THAT(rowsOf("\n" + readFile(pack / kSummary)),
              ElementsAre("uname,uname -s,Completed,Success,group/uname.txt",
                          "uname,uname -s,Completed,Success,group/uname.txt",
                          "fails,fails,Failed,Operation not permitted,group/fails.txt",
                          "absent,absent -x,N/A,Command not supported on host,N/A",
                          "uname,uname -s,N/A,Command not supported on host,N/A",
                          "absent,absent -x,Failed," + std::string(strerror(127)) + ",group/forced.txt",
                          "Copy,Copy /etc/passwd,Completed,Success,group/passwd",
                          "Copy,Copy /etc/shadow,Failed,Operation not permitted,group/shadow"));
  // Both runs into uname.txt appended to it, so its text appears twice.
  EXPECT_EQ(readFile(pack / "group/uname.txt"), "Linux\nLinux\n");
  EXPECT_EQ(readFile(pack / "group/fails.txt"), "partial\n");
  // A tool that never ran leaves no output file.
  EXPECT_FALSE(fs::exists(pack / "group/absent.txt"));
  EXPECT_FALSE(fs::exists(pack / "group/skipped.txt"));
}

// The summary is open for writing while the commands run: none of them may inherit it.
TEST(RunCommandWrapper, CommandsDoNotInheritTheSummary) {
  ForensicFixture fixture;
  const fs::path pack = fixture.tmp / "pack";
  fs::create_directories(pack / "group");
  CasePackCollector collector;
  ASSERT_TRUE(collector.init(pack.string()));
  // ls, forced present, lists the descriptors it was started with.
  EXPECT_EQ(collector.runCommandWrapper("ls", "ls -l /proc/self/fd/", "group", "fds.txt", false, true), 0);
  ASSERT_TRUE(collector.unInit());
  const std::string descriptors = readFile(pack / "group/fds.txt");
  // The listing worked, into the pipe the tool writes the section from; the tool's own
  // descriptor of the section is not inherited either.
  EXPECT_NE(descriptors.find("pipe:"), std::string::npos) << descriptors;
  // Neither the tool's own descriptor of the output file nor the summary may show up in the
  // listing.
  EXPECT_EQ(descriptors.find("fds.txt"), std::string::npos) << descriptors;
  EXPECT_EQ(descriptors.find(kSummary), std::string::npos) << descriptors;
  EXPECT_THAT(rowsOf("\n" + readFile(pack / kSummary)),
              ElementsAre("ls,ls -l /proc/self/fd/,Completed,Success,group/fds.txt"));
}

// A summary that cannot be written completely (a full disk) fails the collection
// instead of leaving an archive with a silently cut summary.
TEST(CollectData, FailsWhenTheSummaryCannotBeOpenedOrWritten) {
  // For full disk, the summary opens on /dev/full, so init succeeds and the failed writes surface
  // at unInit. For no summary file, the open fails, so init fails.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    std::string line;
  } cases[] = {
      {"full disk", [](const fs::path& pack) { fs::create_symlink("/dev/full", pack / kSummary); },
       "FIELDKIT::CasePack: collectData unInit failed"},
      {"no summary file", [](const fs::path& pack) { fs::create_directory(pack / kSummary); },
       "FIELDKIT::CasePack: collectData init failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForensicFixture fixture;
    const fs::path pack = fixture.tmp / "pack";
    fs::create_directories(pack);
    c.arrange(pack);
    // The fixture's host root makes the collectors read the fixture tree instead of the real host.
    CasePackCollector collector(fixture.forensicHost());
    // Captures error-level log lines to check which step failed.
    vhtest::LogCapture log(agent::LOG_LEVEL_ERROR);
    EXPECT_EQ(collector.collectData(pack.string()), 31);
    EXPECT_TRUE(log.contains(c.line)) << testing::PrintToString(log.texts());
  }
}

}  // namespace
}  // namespace velmora::configure
