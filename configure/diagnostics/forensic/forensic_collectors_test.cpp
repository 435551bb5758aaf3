/*
 * Tests of CasePackCollector's collect steps against a fixture host: each test writes files under
 * the fixture's host root, installs fake or recording tools, runs one collect method, then checks
 * the summary CSV rows and the files that landed in the pack folder. The Collectors fixture builds
 * one folder per command group, initialises the collector and writes the summary header before any
 * test body runs. Its run() helper calls a collect method through a member pointer, flushes the
 * summary and re-reads the whole CSV, so rows_ always holds every row written so far, not only
 * those of the last call. SmallSections repeats this with a 1000-byte section budget so cut
 * behaviour can be reached with small files.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <filesystem>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/process/interrupt_guard.h"
#include "agent/host/shell_quote.h"
#include "agent/fs/unique_fd.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/diagnostics/forensic/forensic_test_fixture.h"
#include "testing/child_process.h"
#include "testing/emulation.h"
#include "testing/process_state.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using forensictest::ForensicFixture;
using forensictest::rowsOf;
using testing::ElementsAre;
using testing::IsEmpty;
using vhtest::readFile;
using vhtest::ScopedEnv;

// Owner given to a home folder so that its files belong to an account other than the one running
// the tests; only usable as root.
constexpr uid_t kNobody = 65534;

// One collector run against a fixture host into a fresh pack folder.
class Collectors : public testing::Test {
 protected:
  // leaveOut is handed to ForensicFixture, which leaves those tools off the host; budget becomes
  // the collector's per-section byte bound.
  explicit Collectors(const std::vector<std::string>& leaveOut = {}, std::uint64_t budget = kSectionBudget)
      : fixture_(leaveOut), collector_(fixture_.forensicHost(), budget) {}

  void SetUp() override {
    // The collector writes into these group folders and does not create them; a test building its
    // own collector makes the folders it needs itself.
    for (const ForensicCommandGroup& group : forensicCommandGroups()) fs::create_directories(pack_ / group.name);
    // init must succeed before anything is written to summary; ASSERT stops SetUp, and so the
    // test, on failure.
    ASSERT_TRUE(collector_.init(pack_.string()));
    // The header line is what rowsOf skips, so rows_ holds data rows only.
    collector_.summary << forensicSummaryHeader();
  }
  // Runs the collector; returns its result and leaves the rows in rows_.
  int run(int (CasePackCollector::*collector)()) {
    // Calls the chosen collect method on collector_ through the pointer to member.
    const int result = (collector_.*collector)();
    // Without the flush the CSV on disk could lag behind the rows written so far.
    collector_.summary.flush();
    // The whole file is parsed again, so a second run() returns the rows of both calls.
    rows_ = rowsOf(readFile(pack_ / "Forensics Collection Summary.csv"));
    return result;
  }
  // Maps an absolute path on the emulated host to its real path under the fixture.
  std::string host(const std::string& absolute) const { return fixture_.hostPath(absolute); }
  std::string in(const std::string& relative) const { return readFile(pack_ / relative); }

  // Declared first on purpose: pack_ and collector_ are initialised from fixture_, and members are
  // built in declaration order.
  ForensicFixture fixture_;
  fs::path pack_ = fixture_.tmp / "pack";
  CasePackCollector collector_;
  std::vector<std::string> rows_;
};

// A collector whose sections hold at most kSmallBudget bytes.
constexpr std::uint64_t kSmallBudget = 1000;
// Same setup as Collectors with a 1000-byte budget, so one 600-byte file fits and a second does
// not.
class SmallSections : public Collectors {
 protected:
  SmallSections() : Collectors({}, kSmallBudget) {}
};

// The apache2 folder is copied whole; the nginx log named in the path list brings its rotated
// siblings, while error.log, the access.log.d folder and the missing gone.log give no row.
TEST_F(Collectors, ServiceLogsCopyApacheFoldersAndNginxLogsOfTheTable) {
  fixture_.writeHost("/var/log/apache2/access.log", "GET /\n");
  fixture_.writeHost("/var/log/nginx/access.log", "a0");
  fixture_.writeHost("/var/log/nginx/access.log.1", "a1");
  fixture_.writeHost("/var/log/nginx/access.log.2", "a2");
  fixture_.writeHost("/var/log/nginx/error.log", "e");
  fs::create_directories(host("/var/log/nginx/access.log.d"));
  // Stands in for the listing an earlier step writes: the collector reads the nginx log paths from
  // this pack file.
  fixture_.tmp.write("pack/Service specific logs/nginx log paths.txt",
                     host("/var/log/nginx/access.log") + "\n" + host("/var/log/nginx/gone.log") + "\n");
  fixture_.writeHost("/var/log/syslog", "Dec 14 vpn up\nDec 14 quiet\n");

  ASSERT_EQ(run(&CasePackCollector::collectServiceLogs), 0);
  // A prefix shared by the rows of access.log, access.log.1 and access.log.2, matched three times
  // below.
  const std::string nginx = "Copy,Copy " + host("/var/log/nginx/access.log");
  EXPECT_THAT(
      rows_,
      ElementsAre("Copy,Copy " + host("/var/log/apache2") + ",Completed,Success,Service specific logs/apache2",
                  testing::StartsWith(nginx), testing::StartsWith(nginx), testing::StartsWith(nginx),
                  "cat,cat /var/log/syslog* | grep -i vpn,Completed,Success,Service specific logs/vpn logs.txt"));
  EXPECT_EQ(in("Service specific logs/apache2/access.log"), "GET /\n");
  EXPECT_EQ(in("Service specific logs/nginx/access.log.2"), "a2");
  EXPECT_FALSE(fs::exists(pack_ / "Service specific logs/nginx/error.log"));
  EXPECT_EQ(in("Service specific logs/vpn logs.txt"), "Dec 14 vpn up\n");
}

// When the httpd access log exists only the httpd-* files are taken: other.log, the
// httpd-error.log.old folder and the apache2 folder are left out.
TEST_F(Collectors, ServiceLogsWithTheHttpdAccessLogTakeOnlyItsFilesAndNoVpnFileWithoutVpnLines) {
  for (const char* name : {"httpd-access.log", "httpd-access.log.1", "httpd-error.log", "other.log"}) {
    fixture_.writeHost(std::string("/var/log/") + name, name);
  }
  fs::create_directories(host("/var/log/httpd-error.log.old"));
  fixture_.writeHost("/var/log/apache2/access.log", "not taken");
  // The fake cat prints no line with "vpn", so the grep finds nothing and no vpn file may be made.
  fixture_.fakes.add("cat", "echo nothing here");

  ASSERT_EQ(run(&CasePackCollector::collectServiceLogs), 0);
  std::vector<std::string> copied;
  // The last CSV field is the pack path, so the text after the last '/' is the copied file's name;
  // the order is not checked, hence the sort.
  for (const std::string& row : rows_) copied.push_back(row.substr(row.rfind('/') + 1));
  std::sort(copied.begin(), copied.end());
  EXPECT_THAT(copied, ElementsAre("httpd-access.log", "httpd-access.log.1", "httpd-error.log"));
  EXPECT_FALSE(fs::exists(pack_ / "Service specific logs/apache2"));
  EXPECT_FALSE(fs::exists(pack_ / "Service specific logs/vpn logs.txt"));
}

// The files copied from one listed folder share a byte budget: the copy that would pass
// it is not made, and its row says the set was cut there; nothing of the set follows.
TEST_F(Collectors, FilesCopiedFromAListedFolderEndAtTheSectionBudget) {
  // 40 << 20 is 41943040 bytes; two such files are 83886080, past the 67108864-byte bound, so only
  // one can fit.
  constexpr off_t kLarge = off_t{40} << 20;  // two of them pass the 64 MiB budget
  for (const char* name : {"httpd-access.log", "httpd-access.log.1", "httpd-error.log"}) {
    const std::string path = host(std::string("/var/log/") + name);
    fixture_.writeHost(std::string("/var/log/") + name, "x");
    if (std::string(name) != "httpd-error.log") {
      // truncate extends the one-byte file to 40 MiB without writing data, keeping the test quick
      // and small on disk.
      ASSERT_EQ(::truncate(path.c_str(), kLarge), 0);  // sparse
    }
  }
  fixture_.fakes.add("cat", "echo nothing here");

  ASSERT_EQ(run(&CasePackCollector::collectServiceLogs), 0);
  // The suffix every cut row carries, with the default bound in bytes.
  const std::string cut = ": cut here: the section passed its bound of 67108864 bytes,Failed,";
  size_t cuts = 0, large = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].find(cut) == std::string::npos) continue;
    ++cuts;
    // The cut ends the set, so the cut row must be the last row of the summary.
    EXPECT_EQ(i + 1, rows_.size()) << "a copy followed the cut";
  }
  EXPECT_EQ(cuts, 1u);
  for (const char* name : {"httpd-access.log", "httpd-access.log.1"}) {
    large += fs::exists(pack_ / "Service specific logs" / name) ? 1 : 0;
  }
  // Exactly one of the two large files is copied: the first fits, the second would pass the bound.
  EXPECT_EQ(large, 1u) << "both large files were copied past the budget";
}

// What a command gives past its section's budget ends with the cut line at the budget
// and a failed row, even for a listing whose code alone would count as success: the
// listing of "/", the users' rc files, a table command. A tree copy that would pass its
// budget ends at that file with its cut row.
TEST_F(SmallSections, OutputsAndTreesPastTheBudgetEndWithTheCutLineAndAFailedRow) {
  // After a cut the section file gets a newline and then the cut line, so a line cut mid-way is
  // still closed.
  const std::string cut = "\n" + std::string(kSectionCutLine);
  // "/vh-none\n" is 9 bytes: 112 copies make 1008, and the resize keeps exactly 1000, ending with
  // a lone "/" of the 112th line.
  std::string lines;  // what the fake ls gives, without end, up to the budget
  while (lines.size() < kSmallBudget) lines += "/vh-none\n";
  lines.resize(kSmallBudget);
  // ls is replaced by an endless writer, so only the budget can end the listing.
  fixture_.fakes.add("ls", "exec yes /vh-none");
  // The fake yes hands over to the real one, so the output has no end and the budget must cut it.
  fixture_.fakes.add("yes", "exec /usr/bin/yes \"$@\"");
  // Two 600-byte logs share the 1000-byte budget: 1200 would pass it, so one copy is cut.
  fixture_.writeHost("/var/log/apache2/a.log", std::string(600, 'a'));
  fixture_.writeHost("/var/log/apache2/b.log", std::string(600, 'b'));
  // The rc files are listed in process: an account with more of them than the budget
  // holds gets the whole lines that fit, in ls's order, then the cut line.
  fixture_.addAccount("alice", 1000);
  std::string rcLines;
  // Created from .f199rc down to .f100rc, so ls's sorted order differs from creation order.
  for (int i = 99; i >= 0; --i) fixture_.writeHost("/home/alice/.f" + std::to_string(100 + i) + "rc", "x");
  for (int i = 0; i < 100; ++i) {
    const std::string line = host("/home/alice/.f" + std::to_string(100 + i) + "rc") + "\n";
    // Only whole lines are expected here, stopping at the first line that would pass 1000 bytes,
    // unlike the listing that is cut mid-line.
    if (rcLines.size() + line.size() > kSmallBudget) break;
    rcLines += line;
  }
  const std::string ok = ",Completed,Success,";
  const std::string failed = ",Failed,File too large,";

  // The run is timed: endless commands must be stopped at their budget, not run to their own end.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(run(&CasePackCollector::collectServiceLogs), 0);
  ASSERT_EQ(run(&CasePackCollector::collectFileListings), 0);
  ASSERT_EQ(run(&CasePackCollector::collectAutorunsAndServices), 0);
  // A direct run of the endless yes into a Network info section shows the bound holds for a plain
  // command too.
  EXPECT_EQ(collector_.runCommandWrapper("yes", "yes", "Network info", "yes.txt", false, true), 0);
  collector_.summary.flush();
  // runCommandWrapper was called directly, so the rows are re-read by hand as run() would do.
  rows_ = rowsOf(readFile(pack_ / "Forensics Collection Summary.csv"));
  // Thirty seconds is far more than cutting at 1000 bytes needs; reaching it means a command ran
  // on past its budget.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "a command went on past its budget";

  // The rc files listed are copied after the listing, with their rows.
  std::vector<std::string> rows;
  // alice's rc copy rows are dropped here; the check is on the listing and cut rows.
  for (const std::string& row : rows_)
    if (!row.starts_with("Copy,Copy " + host("/home/alice/"))) rows.push_back(row);
  EXPECT_THAT(rows, ElementsAre("Copy,Copy " + host("/var/log/apache2") +
                                     ": cut here: the section passed its bound of 1000 bytes" + failed +
                                     "Service specific logs/apache2",
                                 "ls,ls -laR /" + failed + "File Listings/recursive listing.txt",
                                 testing::StartsWith("tree,tree / -d -L 2" + ok), testing::StartsWith("sha256sum,"),
                                 "ls,ls -1 $(getent passwd | cut -d : -f 6 | sed 's:$:/.*rc:')" + failed +
                                     "Autoruns and services/all users rc files.txt",
                                 "yes,yes" + failed + "Network info/yes.txt"));
  // The recursive listing holds the 1000 bytes built above, then the newline and the cut line.
  EXPECT_EQ(in("File Listings/recursive listing.txt"), lines + cut);
  // The rc list ends on a whole line, so the cut line follows with no extra newline.
  EXPECT_EQ(in("Autoruns and services/all users rc files.txt"), rcLines + kSectionCutLine);
  std::string ys;
  while (ys.size() < kSmallBudget) ys += "y\n";
  // "y\n" is 2 bytes, so 500 copies fill the 1000 bytes exactly before the cut.
  EXPECT_EQ(in("Network info/yes.txt"), ys + cut);
  // Exactly one log exists: the first copied fits in 1000 bytes, the second would pass it.
  EXPECT_NE(fs::exists(pack_ / "Service specific logs/apache2/a.log"),
            fs::exists(pack_ / "Service specific logs/apache2/b.log"))
      << "one of the two logs fits in the budget";
}

// The files of the accounts' own that one list names are one set: however many an
// account leaves, they share the budget, and the first that would pass it ends the set.
TEST_F(SmallSections, AnAccountsRcFilesShareOneBudget) {
  // chown to another account needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a home folder to another account";
  fixture_.addAccount("bob", kNobody);
  // At 600 bytes each: .arc fits, .brc would make 1200 and is cut, .crc is never tried.
  for (const char* name : {".arc", ".brc", ".crc"})
    fixture_.writeHost(std::string("/home/bob/") + name, std::string(600, 'r'));
  // bob's home goes to the nobody account; the rows show the copies still made and cut there.
  ASSERT_EQ(::chown(host("/home/bob").c_str(), kNobody, kNobody), 0);

  ASSERT_EQ(run(&CasePackCollector::collectAutorunsAndServices), 0);
  const std::string folder = "Autoruns and services/";
  EXPECT_THAT(rows_, ElementsAre(testing::StartsWith("ls,ls -1 "),
                                 "Copy,Copy " + host("/home/bob/.arc") + ",Completed,Success," + folder + "bob .arc",
                                 "Copy,Copy " + host("/home/bob/.brc") +
                                     ": cut here: the section passed its bound of 1000 bytes,Failed,File too large," +
                                     folder + "bob .brc"));
  EXPECT_EQ(in(folder + "bob .arc"), std::string(600, 'r'));
  EXPECT_FALSE(fs::exists(pack_ / (folder + "bob .brc")));
  EXPECT_FALSE(fs::exists(pack_ / (folder + "bob .crc")));
}

// An entry of a listed folder whose path would be longer than a path can be is skipped
// with one line in the log, never copied or given a row.
TEST_F(Collectors, ListedEntriesWithPathsTooLongToNameAreSkippedWithOneLine) {
  // Nested folders of up to 200 'd's each bring the path to about 3900 bytes, leaving room for
  // short names but not for the long one.
  std::string deep = host("/var/log/nginx");
  while (deep.size() < 3900) deep += "/" + std::string(std::min<size_t>(200, 3900 - deep.size()), 'd');
  fs::create_directories(deep);
  const std::string longName = "access.log." + std::string(240, 'x');
  // Checks the long sibling's full path is really past PATH_MAX - 1, the case the collector must
  // skip.
  ASSERT_GT(deep.size() + 1 + longName.size(), size_t{PATH_MAX - 1});
  {
    // The files are made through the folder's descriptor with openat and relative names, so no
    // call needs the over-long absolute path.
    const agent::UniqueFd folder(::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (const std::string& name : {std::string("access.log"), longName}) {
      const agent::UniqueFd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(file) << name;
    }
  }
  // Only access.log is listed; the long-named access.log.* sibling is found as an entry of the
  // same folder.
  fixture_.tmp.write("pack/Service specific logs/nginx log paths.txt", deep + "/access.log\n");
  fixture_.fakes.add("cat", "echo nothing here");

  vhtest::LogCapture log;
  ASSERT_EQ(run(&CasePackCollector::collectServiceLogs), 0);
  // Only the short-named file is copied and given a row.
  EXPECT_THAT(rows_, ElementsAre("Copy,Copy " + deep + "/access.log,Completed,Success,Service specific logs/nginx/access.log"));
  const std::vector<std::string> lines = log.texts();
  // The skipped entry is reported once, with the folder and the PATH_MAX - 1 bound in the message.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.ends_with("skipped an entry of " + deep + ": its path is longer than " +
                                                  std::to_string(PATH_MAX - 1) + " bytes");
                          }),
            1);
}

// Only dpkg and apt are installed as recorders, so only their rows appear, apt's first.
TEST_F(Collectors, InstalledPackagesWriteRowsForTheToolsFoundOnly) {
  fixture_.fakes.addRecorder("dpkg");
  fixture_.fakes.addRecorder("apt");
  ASSERT_EQ(run(&CasePackCollector::collectInstalledPackages), 0);
  EXPECT_THAT(rows_, ElementsAre("apt,apt list --installed,Completed,Success,Installed packages/apt list.txt",
                                 "dpkg,dpkg -l,Completed,Success,Installed packages/dpkg list.txt"));
  // The recorder shows dpkg was called with just "-l".
  EXPECT_THAT(fixture_.fakes.arguments("dpkg"), ElementsAre(std::vector<std::string>{"-l"}));
  EXPECT_TRUE(fs::exists(pack_ / "Installed packages/apt list.txt"));
}

// Changes the working folder for the life of the object.
class ScopedCwd {
 public:
  // The previous folder is saved before changing, so the destructor can return to it.
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Root is needed to hand bob's home to another account.
TEST_F(Collectors, AutorunsCopyUsersRcFilesAndTheTableFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a home folder to another account";
  fixture_.addAccount("alice", 1000);
  fixture_.addAccount("bob", 1001);
  fixture_.writeHost("/home/alice/.bashrc", "alias ll='ls -l'\n");
  // ~/.xrc is a folder: ls prints its entry "shadow" as a bare name, which must not be
  // taken for the file of that name in the working folder.
  fixture_.writeHost("/home/alice/.xrc/shadow", "");
  // A secret file that must never reach the pack: it is the target of bob's symlink and shares its
  // name with alice's folder entry.
  fixture_.writeHost("/etc/shadow", "root:secret\n", 0600);
  // bob's .bashrc is a symlink to the shadow file; the expected row shows its copy fails with
  // "Operation not permitted" and no file is left.
  fs::create_symlink(host("/etc/shadow"), host("/home/bob/.bashrc"));
  ASSERT_EQ(::chown(host("/home/bob").c_str(), kNobody, kNobody), 0);
  fixture_.writeHost("/etc/rc2.d/S01ssh", "start");
  fixture_.writeHost("/etc/cron.d/job", "* * * * * root true\n");
  // The fake ls reads these variables for the rc and cron folders; rc9.d does not exist and must
  // give no row.
  ScopedEnv rc("FAKE_LS_RC", host("/etc/rc2.d") + " " + host("/etc/rc9.d"));
  ScopedEnv cron("FAKE_LS_CRON", host("/etc/cron.d"));
  // Every ls command of the tables is run first, as the collection would, so the listings the
  // autoruns step reads already exist; their rows are skipped below by the offset of 3.
  for (const ForensicCommandGroup& group : forensicCommandGroups()) {
    for (const ForensicCommand& c : group.commands) {
      if (c.tool == "ls") collector_.runCommandWrapper(c.tool, c.command, group.name, c.outputFile, true, false);
    }
  }
  // From host /etc, a bare "shadow" would resolve to the shadow file, so a copy of it would show
  // the listing was misread.
  ScopedCwd cwd(host("/etc"));

  ASSERT_EQ(run(&CasePackCollector::collectAutorunsAndServices), 0);
  const std::string folder = ",Autoruns and services/";
  EXPECT_THAT(
      std::vector<std::string>(rows_.begin() + 3, rows_.end()),
      ElementsAre("ls,ls -1 $(getent passwd | cut -d : -f 6 | sed 's:$:/.*rc:'),Completed,Success" + folder +
                      "all users rc files.txt",
                  "Copy,Copy " + host("/home/alice/.bashrc") + ",Completed,Success" + folder + "alice .bashrc",
                  "Copy,Copy " + host("/home/bob/.bashrc") + ",Failed,Operation not permitted" + folder + "bob .bashrc",
                  "Copy,Copy " + host("/etc/cron.d") + ",Completed,Success" + folder + "cron.d",
                  "Copy,Copy " + host("/etc/rc2.d") + ",Completed,Success" + folder + "rc2.d"));
  EXPECT_EQ(in("Autoruns and services/alice .bashrc"), "alias ll='ls -l'\n");
  EXPECT_FALSE(fs::exists(pack_ / "Autoruns and services/bob .bashrc"));
  EXPECT_EQ(in("Autoruns and services/rc2.d/S01ssh"), "start");
  EXPECT_EQ(in("Autoruns and services/cron.d/job"), "* * * * * root true\n");
}

// rows_ holds five fixed rows, then two etc rows and then the apt rows, whose order within each
// group is not checked.
TEST_F(Collectors, VariousFilesTakeAccountLogHostSudoersAndAptFiles) {
  fixture_.addAccount("alice", 1000);
  fixture_.writeHost("/home/alice/.bash_history", "sudo -i\n");
  fixture_.writeHost("/etc/group", "root:x:0:\n");
  fixture_.writeHost("/var/log/auth.log", "login\n");
  fixture_.writeHost("/etc/hostname", "box\n");
  fixture_.writeHost("/etc/sudoers", "root ALL=(ALL) ALL\n");
  // sudoers.d is a folder, and only the sudoers file itself is expected to be copied.
  fixture_.writeHost("/etc/sudoers.d/extra", "not taken: a folder");
  fixture_.writeHost("/etc/apt/sources.list", "deb main\n");
  fixture_.writeHost("/etc/apt/sources.list.d/extra.list", "deb extra\n");

  ASSERT_EQ(run(&CasePackCollector::collectVariousFilesAndInfo), 0);
  const std::string ok = ",Completed,Success,Various files and info/";
  // Splits the rows by position so each group can be sorted on its own.
  std::vector<std::string> etc(rows_.begin() + 5, rows_.begin() + 7), apt(rows_.begin() + 7, rows_.end());
  std::sort(etc.begin(), etc.end());
  std::sort(apt.begin(), apt.end());
  EXPECT_THAT(
      std::vector<std::string>(rows_.begin(), rows_.begin() + 5),
      ElementsAre("Copy,Copy " + host("/etc/passwd") + ok + "passwd", "Copy,Copy " + host("/etc/group") + ok + "group",
                  "Copy,Copy " + host("/var/log/auth.log") + ok + "auth.log",
                  "ls,ls -1 $(getent passwd | cut -d : -f 6 | sed 's:$:/.bash_history:')" + ok +
                      "all users bash history files.txt",
                  "Copy,Copy " + host("/home/alice/.bash_history") + ok + "alice .bash_history"));
  EXPECT_THAT(etc, ElementsAre("Copy,Copy " + host("/etc/hostname") + ok + "hostname",
                               "Copy,Copy " + host("/etc/sudoers") + ok + "sudoers"));
  EXPECT_THAT(apt, ElementsAre("Copy,Copy " + host("/etc/apt/sources.list") + ok + "sources.list",
                               "Copy,Copy " + host("/etc/apt/sources.list.d") + ok + "sources.list.d"));
  EXPECT_EQ(in("Various files and info/alice .bash_history"), "sudo -i\n");
  EXPECT_EQ(in("Various files and info/sources.list.d/extra.list"), "deb extra\n");
}

TEST_F(Collectors, FileListingsRunTheListingTheTreeAndTheBoundedSha256Pass) {
  // The fake timeout exits with 124, so the sha256 row shows Failed with strerror(124) while the
  // other two succeed.
  ScopedEnv status("FAKE_TIMEOUT_STATUS", "124");
  ASSERT_EQ(run(&CasePackCollector::collectFileListings), 0);
  EXPECT_THAT(rows_,
              ElementsAre("ls,ls -laR /,Completed,Success,File Listings/recursive listing.txt",
                          "tree,tree / -d -L 2,Completed,Success,File Listings/recursivetree.txt",
                          "sha256sum,timeout -s TERM -k 2s 45m find / \\( -type d -path '/dev' -o -path '/sys' -o "
                          "-path '/proc' \\) -prune -o -type f -size -5M -size +0M -exec sha256sum \"{}\" +,Failed," +
                              std::string(strerror(124)) + ",File Listings/sha256sum for files under 5M.txt"));
  // The timeout fake records its arguments, which must match the bounded find over /.
  EXPECT_THAT(fixture_.fakes.arguments("timeout"), ElementsAre(forensictest::kSha256Arguments));
  EXPECT_EQ(in("File Listings/recursive listing.txt"), "/:\ntotal 0\n");
  // commandPath must not leave a tmp file in the pack.
  EXPECT_FALSE(fs::exists(pack_ / "tmp")) << "commandPath leaves no file";
}

// The timeout program leads a process group of its own (as the real one does) and its
// find names paths without end: an interrupt ends the pass at the next path named, not
// when find is done.
TEST_F(Collectors, AnInterruptEndsTheSha256PassAtTheNextPathNamed) {
  // Under qemu-user the emulator handles the program's signals itself, so the interrupt cannot be
  // tested there.
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user handles the signals of the program itself";
  const fs::path started = fixture_.tmp / "started";
  const fs::path setsid = "/usr/bin/setsid";  // util-linux
  if (!fs::exists(setsid)) GTEST_SKIP() << "no " << setsid;
  // The fake timeout marks that it has started, then through setsid runs a shell in its own group
  // that prints /etc/passwd with a NUL, without end.
  fixture_.fakes.add("timeout", ": > " + agent::shellQuote(started.string()) + "\nexec " + setsid.string() +
                                    " sh -c 'while printf \"%s\\0\" /etc/passwd; do :; done'");
  // Runs in a child with a 60-second limit, so a pass that never ends fails the test instead of
  // hanging it.
  const int status = vhtest::runInChild(
      [&] {
        ::signal(SIGINT, SIG_DFL);
        const agent::InterruptGuard guard;
        std::chrono::steady_clock::time_point sent;
        // Waits up to 10 s for the fake to start, then interrupts this process; sent stays unset
        // if the fake never started.
        std::thread raiser([&] {
          if (!vhtest::eventually([&] { return fs::exists(started); }, 10s)) return;
          sent = std::chrono::steady_clock::now();
          ::kill(::getpid(), SIGINT);
        });
        run(&CasePackCollector::collectFileListings);
        // Joined before the check, so sent is written before it is read.
        raiser.join();
        // The fake lists without end: a pass that went on would reach the 60 s limit.
        return agent::interrupted() && std::chrono::steady_clock::now() - sent < 40s ? 0 : 1;
      },
      60);
  // A status other than 0 means no interrupt was seen, or the pass outlived it by 40 s or more.
  EXPECT_EQ(status, 0) << "the pass went on after the interrupt";
}

// Without sh the file listings cannot run, and collectFileListings returns 31 with the three log
// lines below.
TEST(CollectorsFailing, FileListingsWithoutAShellEndTheCollection) {
  ForensicFixture fixture({"sh"});
  const fs::path pack = fixture.tmp / "pack";
  // Only the section this collect method writes is made.
  fs::create_directories(pack / "File Listings");
  CasePackCollector collector(fixture.forensicHost());
  ASSERT_TRUE(collector.init(pack.string()));
  vhtest::LogCapture log;
  EXPECT_EQ(collector.collectFileListings(), 31);
  EXPECT_TRUE(log.contains("FIELDKIT::CasePack: commandPath: sh does not exist on host"));
  EXPECT_TRUE(log.contains("FIELDKIT::CasePack: Error running commandPath for sh"));
  EXPECT_TRUE(log.contains("FIELDKIT::CasePack: Error running timeout -s TERM -k 2s 45m find /"));
}

TEST_F(Collectors, CertificatesGoToNumberedFoldersWithTheirListings) {
  fixture_.writeHost("/etc/ssl/certs/ca.pem", "PEM1");
  fixture_.writeHost("/etc/pki/CA/certs/other.pem", "PEM2");
  // ls records its calls, so its listing rows succeed whatever the host holds.
  fixture_.fakes.addRecorder("ls");
  ASSERT_EQ(run(&CasePackCollector::collectCertificates), 0);
  // Each certificate folder goes to its own numbered pack folder, followed by an ls -l of that
  // host folder, quoted.
  EXPECT_THAT(rows_, ElementsAre("Copy,Copy " + host("/etc/ssl/certs") + ",Completed,Success,Certificates/",
                                 "ls,ls -l '" + host("/etc/ssl/certs") +
                                     "',Completed,Success,Certificates/certificates as listed on host.txt",
                                 "Copy,Copy " + host("/etc/pki/CA/certs") + ",Completed,Success,Certificates2/",
                                 "ls,ls -l '" + host("/etc/pki/CA/certs") +
                                     "',Completed,Success,Certificates2/certificates as listed on host.txt"));
  EXPECT_EQ(in("Certificates/ca.pem"), "PEM1");
  EXPECT_EQ(in("Certificates2/other.pem"), "PEM2");
}

// Two cases: with ifconfig its row succeeds, netstat is missing and ip is not run; without
// ifconfig, ip is run for both of its commands.
TEST_F(Collectors, NetworkInfoTakesNetstatWithIfconfigAndIpWithout) {
  struct Case {
    bool ifconfig;
    std::vector<std::string> rows;
  } cases[] = {
      {true,
       {"ifconfig,ifconfig -a,Completed,Success,Network info/ifconfig.txt",
        "netstat,netstat -p,N/A,Command not supported on host,N/A",
        "netstat,netstat -s,N/A,Command not supported on host,N/A",
        "netstat,netstat -ie,N/A,Command not supported on host,N/A",
        "netstat,netstat -tulpn,N/A,Command not supported on host,N/A"}},
      {false,
       {"ifconfig,ifconfig -a,N/A,Command not supported on host,N/A",
        "ip,ip a s,Completed,Success,Network info/interfaces counters and ip addresses.txt",
        "ip,ip -s link,Completed,Success,Network info/interfaces counters and ip addresses.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifconfig);
    // An empty leaveOut keeps ifconfig; the second case leaves it off the host.
    ForensicFixture fixture(c.ifconfig ? std::vector<std::string>{} : std::vector<std::string>{"ifconfig"});
    fixture.fakes.addRecorder("ip");
    const fs::path pack = fixture.tmp / "pack";
    fs::create_directories(pack / "Network info");
    CasePackCollector collector(fixture.forensicHost());
    ASSERT_TRUE(collector.init(pack.string()));
    ASSERT_EQ(collector.collectNetworkInfo(), 0);
    collector.summary.flush();
    std::vector<std::string> expected = c.rows;
    // These snmp and ss rows follow in both cases.
    for (const char* row : {"cat,cat /proc/net/snmp*,Completed,Success,Network info/snmp counters.txt",
                            "ss,ss -p,Completed,Success,Network info/programs and coresponding sockets.txt",
                            "ss,ss -tulpn -4,Completed,Success,Network info/all tcp and udp v6 connections.txt",
                            "ss,ss -tulpn -6,Completed,Success,Network info/all tcp and udp v6 connections.txt"}) {
      expected.push_back(row);
    }
    // rowsOf drops the first line, so the summary is read with a header line put back.
    EXPECT_EQ(rowsOf("\n" + readFile(pack / "Forensics Collection Summary.csv")), expected);
    // ip is called only when ifconfig is missing, once per command.
    EXPECT_EQ(fixture.fakes.arguments("ip").size(), c.ifconfig ? 0u : 2u);
    EXPECT_EQ(fixture.fakes.arguments("ss"),
              (std::vector<std::vector<std::string>>{{"-p"}, {"-tulpn", "-4"}, {"-tulpn", "-6"}}));
  }
}

// Without lsb_release its row is N/A and os-release is read; with it, the second run adds only the
// lsb_release row, for three rows in all.
TEST_F(Collectors, SystemInfoTakesOsReleaseOnlyWithoutLsbRelease) {
  ASSERT_EQ(run(&CasePackCollector::collectVariousSystemInfoBits), 0);
  EXPECT_THAT(rows_, ElementsAre("lsb_release,lsb_release -a,N/A,Command not supported on host,N/A",
                                 "cat,cat /etc/os-release,Completed,Success,Various system info bits/os-release.txt"));
  fixture_.fakes.addRecorder("lsb_release");
  ASSERT_EQ(run(&CasePackCollector::collectVariousSystemInfoBits), 0);
  EXPECT_EQ(rows_.back(), "lsb_release,lsb_release -a,Completed,Success,Various system info bits/lsb_release.txt");
  EXPECT_EQ(rows_.size(), 3u);
}

}  // namespace
}  // namespace velmora::configure
