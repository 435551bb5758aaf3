#include "configure/diagnostics/forensic/forensic_pack.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/fs/unique_fd.h"
#include "agent/host/shell_quote.h"
#include "agent/process/shell_command.h"
#include "configure/diagnostics/forensic/forensic_test_fixture.h"
#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/scoped_env.h"
#include "testing/string_streams.h"
#include "testing/system_call_fault.h"

// Runs before each fstatat of the test binary when set: what retention looks at can be
// changed between its looks.
namespace {
std::function<void(const char*)> beforeFstatat;
}  // namespace

extern "C" int fstatat(int folder, const char* name, struct stat* status, int flags) {
  if (beforeFstatat) beforeFstatat(name);
#if defined(__USE_FILE_OFFSET64) && !defined(__LP64__)
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, struct stat*, int)>(dlsym(RTLD_NEXT, "fstatat64"));
#else
  static const auto real = reinterpret_cast<int (*)(int, const char*, struct stat*, int)>(dlsym(RTLD_NEXT, "fstatat"));
#endif
  return real(folder, name, status, flags);
}

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using agent::shellQuote;
using forensictest::ForensicFixture;
using forensictest::rowsOf;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

constexpr int64_t kNow = 1765000000;
constexpr char kPackName[] = "varnholt_CasePack_testhost_1765000000";

// Sets a file's last-write time.
void setWriteTime(const fs::path& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct PackOutput {
  int result;
  std::string out, err;
};

// One pack run for an installation below a folder whose name holds "CasePack".
class Pack : public testing::Test {
 protected:
  explicit Pack(const std::vector<std::string>& leaveOut = {}) : fixture_(leaveOut) {
    fs::create_directories(tmpDir_);
    run_.install = install_.string();
    run_.hostName = "testhost";
    run_.time = kNow;
    run_.host = fixture_.forensicHost();
    fixture_.writeHost("/etc/passwd", "root:x:0:0:root:/nonexistent:/bin/sh\n");
  }
  PackOutput collect() {
    vhtest::StringStreams streams;
    const int result = collectForensicArtifacts(run_, streams);
    return {result, streams.outText(), streams.errText()};
  }
  std::string archive() const { return (tmpDir_ / kPackName).string() + ".tgz"; }
  std::string shell(const std::string& command) const {
    std::string output;
    agent::runShellCommand(command.c_str(), output);
    return output;
  }
  // Seven older packs a minute apart, and what retention must never touch.
  void addOlderPacksAndStrangers() {
    for (int i = 1; i <= 7; ++i) {
      const fs::path old = fixture_.tmp.write(tmpDir_ / ("varnholt_CasePack_old_" + std::to_string(i) + ".tgz"), "old");
      setWriteTime(old, kNow - 60 * (8 - i));
    }
    for (const char* stranger : {"other.tgz", "CasePack notes.txt", "CasePack.tgz.bak"}) {
      setWriteTime(fixture_.tmp.write(tmpDir_ / stranger, "keep"), kNow - 100000);
    }
    fs::create_directories(tmpDir_ / "folder_CasePack.tgz");
    setWriteTime(fixture_.tmp.write(install_ / "var/varnholt_CasePack_below.tgz", "keep"), kNow - 100000);
  }
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmpDir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ForensicFixture fixture_;
  fs::path install_ = fixture_.tmp / "CasePack store/install";
  fs::path tmpDir_ = install_ / "var/tmp";
  PackRun run_;
};

TEST_F(Pack, MakesAPrivateArchiveOfTheFolderWithItsSummaryAndKeepsTheFiveNewest) {
  vhtest::ScopedEnv dmesg("FAKE_DMESG_STATUS", "1");
  fixture_.writeHost("/etc/ssl/certs/ca.pem", "PEM");
  addOlderPacksAndStrangers();

  const PackOutput output = collect();
  ASSERT_EQ(output.result, 0) << output.err;
  const std::string dir = (tmpDir_ / kPackName).string();
  EXPECT_EQ(output.out, "Collecting forensic artifacts data at the following location: " + dir +
                            "\nThe forensic artifacts archive was created at the following location: " + archive() +
                            "\n");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(vhtest::fileMode(archive()) & 077, 0u) << "the pack holds passwd, histories and sudoers";

  const std::string listing = "\n" + shell("tar -tzf " + shellQuote(archive()));
  const std::string top = std::string(kPackName) + "/";
  for (const std::string entry : {"", "Forensics Collection Summary.csv", "Network info/", "File Listings/",
                                  "Various system info bits/uname -a.txt", "Various files and info/passwd",
                                  "Autoruns and services/", "Service specific logs/", "Installed packages/",
                                  "Certificates/ca.pem", "Certificates/certificates as listed on host.txt"}) {
    EXPECT_THAT(listing, HasSubstr("\n" + top + entry + "\n")) << entry;
  }
  EXPECT_THAT(listing, Not(HasSubstr("active users.txt"))) << "a missing tool leaves no file";
  EXPECT_THAT(listing, Not(HasSubstr(top + "tmp")));
  std::istringstream lines(listing.substr(1));
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind(top, 0), 0u) << line;

  EXPECT_EQ(shell("tar -tvzf " + shellQuote(archive())).substr(0, 10), "drwx------") << "the pack folder's entry";

  const std::string summary =
      shell("tar -xzOf " + shellQuote(archive()) + " " + shellQuote(top + "Forensics Collection Summary.csv"));
  EXPECT_EQ(summary.substr(0, summary.find('\n') + 1), forensicSummaryHeader());
  const std::vector<std::string> rows = rowsOf(summary);
  EXPECT_THAT(rows, Contains("uname,uname -a,Completed,Success,Various system info bits/uname -a.txt"));
  EXPECT_THAT(rows, Contains("w,w,N/A,Command not supported on host,N/A"));
  EXPECT_THAT(rows, Contains("dmesg,dmesg,Failed,Operation not permitted,Various system info bits/dmesg.txt"));
  EXPECT_EQ(rows.back(), "cat,cat /etc/os-release,Completed,Success,Various system info bits/os-release.txt");

  // The new pack and the four newest older ones; nothing else is touched.
  EXPECT_EQ(tmpEntries(), (std::vector<std::string>{"CasePack notes.txt", "CasePack.tgz.bak", "folder_CasePack.tgz",
                                                    "other.tgz", "varnholt_CasePack_old_4.tgz",
                                                    "varnholt_CasePack_old_5.tgz", "varnholt_CasePack_old_6.tgz",
                                                    "varnholt_CasePack_old_7.tgz", std::string(kPackName) + ".tgz"}));
  EXPECT_TRUE(fs::exists(install_ / "var/varnholt_CasePack_below.tgz"));
}

// The pack ends though `last` blocks on its open of a FIFO nobody writes, and no
// command reads the tool's terminal (under the interrupt guard a child that did would
// be stopped in its own group): `last` is cut at the limit with its line, `lastlog`
// reads nothing, and the rest of the pack is made.
TEST_F(Pack, EveryCommandEndsWithinItsTimeLimitAndNoneReadsTheTerminal) {
  run_.commandTimeLimit = std::chrono::seconds(20);  // far above what any other command of the fixture takes, loaded or emulated
  fixture_.writeHost("/var/log/wtmp", "");
  fixture_.writeHost("/var/log/lastlog", "");
  const std::string fifo = (fixture_.tmp / "nobody writes").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fixture_.fakes.add("last", "read -r line < " + shellQuote(fifo) + "; echo \"wtmp: $line\"");
  fixture_.fakes.add("lastlog", "if read -r line; then echo \"read: $line\"; else echo 'no input'; fi");

  const int result = vhtest::runInChild(
      [&] {
        vhtest::holdStandardInput("from the terminal\n");
        vhtest::StringStreams streams;
        return collectForensicArtifacts(run_, streams);
      },
      120);
  ASSERT_EQ(result, 0) << "-1: the pack did not end";
  const std::string folder = std::string(kPackName) + "/Various system info bits/";
  const auto member = [&](const std::string& name) {
    return shell("tar -xzOf " + shellQuote(archive()) + " " + shellQuote(folder + name));
  };
  EXPECT_EQ(member("last logged users and if remotely + ip address.txt"), "last -adFi: cut after 20 s\n");
  EXPECT_EQ(member("users and when logged in.txt"), "no input\n");
  const std::vector<std::string> rows =
      rowsOf(shell("tar -xzOf " + shellQuote(archive()) + " " +
                   shellQuote(std::string(kPackName) + "/Forensics Collection Summary.csv")));
  EXPECT_THAT(rows, Contains("last,last -adFi,Failed,Timer expired,Various system info bits/last logged users and if "
                             "remotely + ip address.txt"));
  EXPECT_THAT(rows,
              Contains("lastlog,lastlog,Completed,Success,Various system info bits/users and when logged in.txt"));
  EXPECT_EQ(rows.back(), "cat,cat /etc/os-release,Completed,Success,Various system info bits/os-release.txt");
}

// The topic folders are made as the tool makes folders elsewhere, 0777 less the umask:
// the pack folder above them is what keeps others out.
TEST_F(Pack, TopicFoldersAreMadeWithTheUmasksMode) {
  const std::string top = std::string(kPackName) + "/";
  struct Case {
    mode_t umask;
    const char* mode;  // as tar -tv lists it
  } cases[] = {{022, "drwxr-xr-x"}, {027, "drwxr-x---"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(archive());
    const mode_t before = ::umask(c.umask);
    const PackOutput output = collect();
    ::umask(before);
    ASSERT_EQ(output.result, 0) << output.err;
    std::map<std::string, std::string> modes;  // folder, its mode
    std::istringstream lines(shell("tar -tvzf " + shellQuote(archive())));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(" " + top);
      if (at != std::string::npos) modes[line.substr(at + 1 + top.size())] = line.substr(0, 10);
    }
    EXPECT_EQ(modes[""], "drwx------") << "the pack folder";
    for (const char* folder :
         {"Network info/", "File Listings/", "Various system info bits/", "Various files and info/",
          "Autoruns and services/", "Service specific logs/", "Installed packages/"}) {
      EXPECT_EQ(modes[folder], c.mode) << folder;
    }
  }
}

// The login records in a /var/log its group can write, planted by another account:
// `last` reads only the file the tool opened (never a FIFO, a link or a hard link to
// a root-only file), and `lastlog`, which takes no file, runs only where nobody but
// root could have changed its path; otherwise its section says in one line why not.
TEST_F(Pack, LoginRecordsPlantedInALogFolderOthersCanWriteAreNeverRead) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(::chmod(fixture_.tmp.path().c_str(), 0755), 0);
  const fs::path victim = fixture_.tmp.write("victim", "root only\n", 0600);
  const fs::path logs = fixture_.host / "var/log";
  fs::create_directories(logs);
  // The fakes read what they are given (last) or the fixed path (lastlog); the time
  // limit ends one that a FIFO would hold.
  run_.commandTimeLimit = std::chrono::seconds(10);
  fixture_.fakes.add("last", "[ \"$1\" = -f ] || exit 9; cat \"$2\"; echo \" args: $3\"");
  fixture_.fakes.add("lastlog", "cat " + shellQuote((logs / "lastlog").string()) + "; echo ' ran'");
  const std::string lastFile = "last logged users and if remotely + ip address.txt";
  const std::string lastlogFile = "users and when logged in.txt";
  struct Row {
    std::string plant;
    mode_t logsMode;
    std::function<void()> asOther;
    std::string last, lastlog;  // the two sections
  } rows[] = {
      {"root's records in a folder only root can write", 0755, [] {}, "wtmp records args: -adFi\n",
       "lastlog records ran\n"},
      {"root's records in a folder its group can write", 0775, [] {}, "wtmp records args: -adFi\n",
       "lastlog: skipped: " + (logs / "lastlog").string() + ": a folder on its way can be written by other accounts\n"},
      {"links to a root-only file at both names", 0775,
       [&] {
         fs::remove(logs / "wtmp");
         fs::remove(logs / "lastlog");
         fs::create_symlink(victim, logs / "wtmp");
         fs::create_symlink(victim, logs / "lastlog");
       },
       "last: skipped: " + (logs / "wtmp").string() + ": it is not a regular file with one link\n",
       "lastlog: skipped: " + (logs / "lastlog").string() + ": a folder on its way can be written by other accounts\n"},
      {"FIFOs at both names", 0775,
       [&] {
         fs::remove(logs / "wtmp");
         fs::remove(logs / "lastlog");
         if (::mkfifo((logs / "wtmp").c_str(), 0666) != 0 || ::mkfifo((logs / "lastlog").c_str(), 0666) != 0)
           throw std::runtime_error("mkfifo");
       },
       "last: skipped: " + (logs / "wtmp").string() + ": it is not a regular file with one link\n",
       "lastlog: skipped: " + (logs / "lastlog").string() + ": a folder on its way can be written by other accounts\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plant);
    fs::remove_all(tmpDir_);
    fs::create_directories(tmpDir_);
    for (const char* name : {"wtmp", "lastlog"}) fs::remove(logs / name);
    std::ofstream(logs / "wtmp") << "wtmp records";
    std::ofstream(logs / "lastlog") << "lastlog records";
    ASSERT_EQ(::chown(logs.c_str(), 0, vhtest::kOtherGid), 0);
    ASSERT_EQ(::chmod(logs.c_str(), row.logsMode), 0);
    ASSERT_EQ(vhtest::asOtherAccount(row.asOther), 0);
    const int result = vhtest::runInChild(
        [&] {
          vhtest::StringStreams streams;
          return collectForensicArtifacts(run_, streams);
        },
        120);
    ASSERT_EQ(result, 0);
    const std::string folder = std::string(kPackName) + "/Various system info bits/";
    const auto member = [&](const std::string& name) {
      return shell("tar -xzOf " + shellQuote(archive()) + " " + shellQuote(folder + name));
    };
    EXPECT_EQ(member(lastFile), row.last);
    EXPECT_EQ(member(lastlogFile), row.lastlog);
    EXPECT_THAT(shell("tar -xzOf " + shellQuote(archive())), Not(HasSubstr("root only")));
  }
}

// Sections each within their bound still make a pack only as large as its budget: what
// one account fills (its history, its rc files, the logs of a folder its group can
// write) past it is left out, with one summary row that says from where.
TEST_F(Pack, ThePackAsAWholeStaysWithinItsBudget) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(::chmod(fixture_.tmp.path().c_str(), 0755), 0);
  constexpr std::uint64_t kMiB = 1 << 20;
  run_.packBudget = 3 * kMiB + kMiB / 2;  // the sections' bound stays at its 64 MiB
  const fs::path logs = fixture_.host / "var/log";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), 0, vhtest::kOtherGid), 0);
  ASSERT_EQ(::chmod(logs.c_str(), 0775), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              for (const char* name : {"syslog", "messages", "auth.log", "secure", "boot.log", "kern.log"}) {
                std::ofstream(logs / name) << "planted";
                fs::resize_file(logs / name, kMiB);  // sparse
              }
            }),
            0);
  const PackOutput output = collect();
  ASSERT_EQ(output.result, 0) << output.err;
  std::uint64_t total = 0;
  std::istringstream entries(shell("tar -tvzf " + shellQuote(archive())));
  for (std::string line; std::getline(entries, line);) {
    std::istringstream fields(line);
    std::string mode, owner;
    std::uint64_t size = 0;
    fields >> mode >> owner >> size;
    total += size;
  }
  EXPECT_LE(total, run_.packBudget + 64 * 1024) << "beside the budget only the summary";
  const std::string summary =
      shell("tar -xzOf " + shellQuote(archive()) + " " + shellQuote(std::string(kPackName) + "/Forensics Collection Summary.csv"));
  EXPECT_THAT(summary, HasSubstr(",Budget,Copy " + (logs / "secure").string() +
                                 " and everything after it: left out: the pack passed its budget of 3670016 bytes,"
                                 "Failed,File too large,Various files and info/secure\n"));
  EXPECT_THAT(summary, HasSubstr(",Copy,Copy " + (logs / "auth.log").string() + ",Completed,"));
  std::size_t leftOutRows = 0;
  for (std::size_t at = summary.find(",Budget,"); at != std::string::npos; at = summary.find(",Budget,", at + 1))
    ++leftOutRows;
  EXPECT_EQ(leftOutRows, 1u);
}

TEST_F(Pack, AFailedTarLeavesNoArchiveAndRetentionKeepsTheFiveGoodOnes) {
  fixture_.fakes.add("tar", "echo partial > \"$5\"; exit 2");  // $5: /dev/fd/N, the new archive
  addOlderPacksAndStrangers();
  const PackOutput output = collect();
  EXPECT_EQ(output.result, 1627);
  EXPECT_EQ(output.err, "Creating forensic artifacts archive failed; tar exit code: 512\n");
  EXPECT_FALSE(fs::exists(tmpDir_ / kPackName));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_EQ(tmpEntries(), (std::vector<std::string>{"CasePack notes.txt", "CasePack.tgz.bak", "folder_CasePack.tgz",
                                                    "other.tgz", "varnholt_CasePack_old_3.tgz",
                                                    "varnholt_CasePack_old_4.tgz", "varnholt_CasePack_old_5.tgz",
                                                    "varnholt_CasePack_old_6.tgz", "varnholt_CasePack_old_7.tgz"}));
}

// Five packs dated in the future (a clock set back, or planted) look newer than the
// one just made: retention keeps it all the same, as one of the five.
TEST_F(Pack, RetentionNeverRemovesTheArchiveOfThisRun) {
  for (int i = 1; i <= 5; ++i) {
    const fs::path future =
        fixture_.tmp.write(tmpDir_ / ("varnholt_CasePack_future_" + std::to_string(i) + ".tgz"), "f");
    setWriteTime(future, static_cast<int64_t>(std::time(nullptr)) + 86400 * 365 + i);
  }
  const PackOutput output = collect();
  ASSERT_EQ(output.result, 0) << output.err;
  EXPECT_TRUE(fs::is_regular_file(archive()));
  EXPECT_THAT(output.out,
              HasSubstr("The forensic artifacts archive was created at the following location: " + archive() + "\n"));
  EXPECT_EQ(tmpEntries(), (std::vector<std::string>{"varnholt_CasePack_future_2.tgz", "varnholt_CasePack_future_3.tgz",
                                                    "varnholt_CasePack_future_4.tgz", "varnholt_CasePack_future_5.tgz",
                                                    std::string(kPackName) + ".tgz"}));
}

// What retention counts and removes, one row each, in the folder of the archive just
// made ("varnholt_CasePack_new.tgz", written now). Packs copied in together share one time: only the
// first met of them counts, so none of them is ever removed. Another account's packs
// and second names of a file are neither counted nor removed.
TEST(PackRetention, CountsOneOfEqualTimesAndOnlyOwnFilesOfOneName) {
  enum class Kind { Own, Others, SecondName, Link, LinkToLoneFile };
  struct Entry {
    std::string name;
    int64_t minutesAgo;
    Kind kind = Kind::Own;
  };
  auto sameTime = [](int count) {
    std::vector<Entry> entries;
    for (int i = 1; i <= count; ++i) entries.push_back({"varnholt_CasePack_same_" + std::to_string(i) + ".tgz", 60});
    return entries;
  };
  auto apart = [](const std::string& prefix, int count, Kind kind = Kind::Own) {
    std::vector<Entry> entries;
    for (int i = 1; i <= count; ++i) entries.push_back({prefix + std::to_string(i) + ".tgz", 100 - i, kind});
    return entries;
  };
  struct Row {
    std::string name;
    std::vector<Entry> entries;
    std::vector<std::string> removed;
  } rows[] = {
      {"five of one time and the new one: all kept", sameTime(5), {}},
      {"seven of one time and the new one: all kept", sameTime(7), {}},
      {"five apart and the new one: the oldest goes",
       apart("varnholt_CasePack_old_", 5),
       {"varnholt_CasePack_old_1.tgz"}},
      {"seven apart, the new one the oldest: it stays among the five",
       [&] {
         std::vector<Entry> entries = apart("varnholt_CasePack_old_", 7);
         for (Entry& e : entries) e.minutesAgo = -e.minutesAgo;  // dated in the future
         return entries;
       }(),
       {"varnholt_CasePack_old_5.tgz", "varnholt_CasePack_old_6.tgz", "varnholt_CasePack_old_7.tgz"}},
      {"another account's packs: not counted, not removed",
       [&] {
         std::vector<Entry> entries = apart("varnholt_CasePack_other_", 7, Kind::Others);
         for (const Entry& e : apart("varnholt_CasePack_own_", 4)) entries.push_back(e);
         return entries;
       }(),
       {}},
      {"a second name and a link: not counted, not removed",
       [&] {
         std::vector<Entry> entries = apart("varnholt_CasePack_own_", 4);
         entries.push_back({"varnholt_CasePack_hard.tgz", 200, Kind::SecondName});
         entries.push_back({"varnholt_CasePack_link.tgz", 200, Kind::Link});
         return entries;
       }(),
       {}},
      // The link's target is a pack in all but its name: followed, it would count and
      // push the oldest own pack out.
      {"a link to a file of one name: not counted, not removed",
       [&] {
         std::vector<Entry> entries = apart("varnholt_CasePack_own_", 4);
         entries.push_back({"varnholt_CasePack_lone.tgz", 200, Kind::LinkToLoneFile});
         return entries;
       }(),
       {}},
  };
  const bool asRoot = vhtest::canActAsOtherAccount();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vhtest::TempDir outside;
    const fs::path kept = outside.write("kept.tgz", "k");
    const fs::path lone = outside.write("lone.tgz", "l");
    vhtest::TempDir dir;
    setWriteTime(dir.write("varnholt_CasePack_new.tgz", "n"), kNow);
    std::set<std::string> expected{"varnholt_CasePack_new.tgz"};
    bool skipped = false;
    for (const Entry& e : row.entries) {
      const fs::path at = dir / e.name;
      if (e.kind == Kind::Link || e.kind == Kind::LinkToLoneFile) {
        fs::create_symlink(e.kind == Kind::Link ? kept : lone, at);
      } else if (e.kind == Kind::SecondName) {
        fs::create_hard_link(kept, at);
      } else {
        dir.write(e.name, "p");
      }
      if (e.kind == Kind::Others) {
        if (!asRoot) {
          skipped = true;
          break;
        }
        ASSERT_EQ(::chown(at.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
      }
      if (e.kind != Kind::Link && e.kind != Kind::LinkToLoneFile) setWriteTime(at, kNow - 60 * e.minutesAgo);
      expected.insert(e.name);
    }
    if (skipped) continue;  // needs root to plant another account's files
    for (const std::string& name : row.removed) expected.erase(name);

    keepNewestPacks(dir.path().string(), 5, "varnholt_CasePack_new.tgz");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(vhtest::readFile(kept), "k");
    EXPECT_EQ(vhtest::readFile(lone), "l");
  }
}

// A pack's name may come to hold another file between the count and the removal (a
// second run, an administrator moving files): only the file that was counted is
// removed. The other file is moved in just before retention looks at the name again.
TEST(PackRetention, RemovesOnlyTheFileThatWasCounted) {
  vhtest::TempDir dir;
  for (int i = 1; i <= 5; ++i)
    setWriteTime(dir.write("varnholt_CasePack_" + std::to_string(i) + ".tgz", "p"), kNow - i);
  const fs::path oldest = dir.write("varnholt_CasePack_0.tgz", "oldest");
  setWriteTime(oldest, kNow - 3600);
  const fs::path other = dir.write("other", "not counted");
  int looks = 0;
  beforeFstatat = [&](const char* name) {
    if (std::string(name) == oldest.filename().string() && ++looks == 2) fs::rename(other, oldest);
  };
  keepNewestPacks(dir.path().string(), 5, "");
  beforeFstatat = nullptr;
  ASSERT_EQ(looks, 2) << "counted once and looked at again before its removal";
  EXPECT_EQ(vhtest::readFile(oldest), "not counted");
}

// Retention of a folder named by path walks it: another account's link planted above
// the last name (its own folder's "tmp" leading to root's folder of packs) never makes
// root remove its packs there.
TEST(PackRetention, NeverListsAFolderThroughALinkPlantedAboveIt) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  vhtest::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (int i = 1; i <= 7; ++i)
    setWriteTime(dir.write("root/packs/varnholt_CasePack_" + std::to_string(i) + ".tgz", "p", 0600), kNow - i);
  fs::permissions(dir / "root", fs::perms::owner_all);
  fs::create_directory(dir / "user");
  ASSERT_EQ(::chown((dir / "user").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path link = dir / "user/tmp";
  const fs::path target = dir / "root/packs";
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot plant");
            }),
            0);
  keepNewestPacks((link / ".").string(), 5, "");
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(target)) left += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, 7u) << "root's packs were removed through the planted link";
  keepNewestPacks(target.string(), 5, "");  // the folder itself, reached by root's own path
  left = 0;
  for (const auto& entry : fs::directory_iterator(target)) left += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, 5u);
}

// What the pack prints reaches a reader through a pipe when it is printed: the start
// line is read while the collection is held up in a collector, the archive's line
// once it is made.
TEST_F(Pack, EachLineReachesAReaderThroughAPipeWhenPrinted) {
  const fs::path gate = fixture_.tmp / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  fixture_.fakes.add("tree", "cat " + shellQuote(gate.string()) + " > /dev/null");  // until the gate opens
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    __gnu_cxx::stdio_filebuf<char> buffer(ends[1], std::ios::out, 1 << 16);
    std::ostream out(&buffer);
    std::istringstream in;
    std::ostringstream err;
    const int result = collectForensicArtifacts(run_, ToolStreams{in, out, err});
    out.flush();
    ::_exit(result);
  }
  ::close(ends[1]);
  const agent::UniqueFd reader(ends[0]);
  auto readFor = [&](int milliseconds) {
    std::string text;
    pollfd ready{reader.get(), POLLIN, 0};
    char piece[4096];
    while (::poll(&ready, 1, milliseconds) == 1) {
      const ssize_t n = ::read(reader.get(), piece, sizeof piece);
      if (n <= 0) break;
      text.append(piece, static_cast<size_t>(n));
      if (text.back() == '\n') break;
    }
    return text;
  };
  const std::string first = readFor(15000);
  EXPECT_EQ(first,
            "Collecting forensic artifacts data at the following location: " + (tmpDir_ / kPackName).string() + "\n");
  { const agent::UniqueFd open(::open(gate.c_str(), O_WRONLY | O_CLOEXEC)); }  // the collection goes on
  const std::string last = readFor(240000);  // an emulated build is slow
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(last, "The forensic artifacts archive was created at the following location: " + archive() + "\n");
}

// The folders above the pack's may belong to another account, which can move them
// while the pack is made and put its own tree, with links to root's files, at the
// pack's path. The pack goes on in the folder it made, through its descriptor: it is
// archived and removed where it went, and nothing is written, archived or removed
// through the planted tree.
TEST_F(Pack, IsMadeInTheFolderItCreatedWhenItsPathIsTakenOver) {
  const fs::path victim = fixture_.tmp.write("victim", "root only\n", 0600);
  const fs::path planted = tmpDir_ / kPackName;
  const fs::path moved = install_ / "var.moved";
  // tree runs in the middle of the collection; the commands after it write by name.
  std::string takeOver = "/bin/mv " + shellQuote((install_ / "var").string()) + " " + shellQuote(moved.string());
  for (const char* name : {"Various system info bits/os-release.txt", "Network info/ifconfig.txt"}) {
    const fs::path link = planted / name;
    takeOver += " && /bin/mkdir -p " + shellQuote(link.parent_path().string()) + " && /bin/ln -s " +
                shellQuote(victim.string()) + " " + shellQuote(link.string());
  }
  fixture_.fakes.add("tree", takeOver);
  const PackOutput output = collect();
  EXPECT_EQ(output.result, 0) << output.err;
  EXPECT_EQ(vhtest::readFile(victim), "root only\n");
  EXPECT_TRUE(fs::is_symlink(planted / "Various system info bits/os-release.txt")) << "the planted tree stays";
  EXPECT_FALSE(fs::exists(tmpDir_ / (std::string(kPackName) + ".tgz"))) << "nothing archived by the planted path";
  const fs::path made = moved / "tmp" / (std::string(kPackName) + ".tgz");
  ASSERT_TRUE(fs::exists(made));
  EXPECT_FALSE(fs::exists(moved / "tmp" / kPackName)) << "the pack folder removed where it went";
  const std::string top = std::string(kPackName) + "/";
  EXPECT_THAT(shell("tar -xzOf " + shellQuote(made.string()) + " " +
                    shellQuote(top + "Various system info bits/os-release.txt")),
              Not(HasSubstr("root only")));
  EXPECT_THAT(shell("tar -tzf " + shellQuote(made.string())), HasSubstr(top + "File Listings/recursivetree.txt\n"));
}

// The installation's var belongs to another account, which has put a link to a folder
// of root's in place of var/tmp: the run never looks through it, so it neither tells
// that account what root's folder holds nor makes anything there.
TEST_F(Pack, NeverLooksThroughALinkPlantedAboveThePackFolder) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  const fs::path secret = fixture_.tmp / "secret";
  fs::create_directories(secret / kPackName);
  fs::permissions(secret, fs::perms::owner_all);
  for (fs::path p = install_ / "var"; p != fixture_.tmp.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  fs::remove_all(tmpDir_);
  ASSERT_EQ(::chown((install_ / "var").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path link = tmpDir_;
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              if (::symlink(secret.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot plant");
            }),
            0);
  const PackOutput output = collect();
  EXPECT_EQ(output.result, kCollectionFailed);
  EXPECT_THAT(output.err, Not(HasSubstr("already exists"))) << "root's folder was looked into through the link";
  EXPECT_THAT(output.err, HasSubstr("could not be created"));
  std::vector<std::string> inSecret;
  for (const auto& entry : fs::directory_iterator(secret)) inSecret.push_back(entry.path().filename().string());
  EXPECT_THAT(inSecret, testing::ElementsAre(kPackName));
}

// A pack name taken first (a leftover folder, an archive, an empty file another account
// made at the name of every second to come) gives the next free variant: the location
// lines, the archive's top entry and retention follow the name made.
TEST_F(Pack, ATakenNameGivesTheNextFreeVariant) {
  const std::string name = kPackName;
  fixture_.tmp.write(tmpDir_ / name / "left", "behind");
  fixture_.tmp.write(tmpDir_ / (name + "_1.tgz"), "");
  const std::string made = name + "_2";
  const PackOutput output = collect();
  ASSERT_EQ(output.result, 0) << output.err;
  const std::string dir = (tmpDir_ / made).string();
  EXPECT_EQ(output.out, "Collecting forensic artifacts data at the following location: " + dir +
                            "\nThe forensic artifacts archive was created at the following location: " + dir +
                            ".tgz\n");
  EXPECT_EQ(vhtest::readFile(tmpDir_ / name / "left"), "behind");
  EXPECT_EQ(vhtest::readFile(tmpDir_ / (name + "_1.tgz")), "");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_THAT("\n" + shell("tar -tzf " + shellQuote(dir + ".tgz")), HasSubstr("\n" + made + "/\n"));
  EXPECT_EQ(tmpEntries(), (std::vector<std::string>{name, name + "_1.tgz", made + ".tgz"}));
}

TEST_F(Pack, AFolderThatCannotBePreparedEndsWith31AndTouchesNothing) {
  fs::remove_all(tmpDir_);
  PackOutput output = collect();
  EXPECT_EQ(output.result, 31);
  EXPECT_EQ(output.err,
            "Folder " + (tmpDir_ / kPackName).string() + " could not be created: No such file or directory\n");
}

class PackWithoutShell : public Pack {
 protected:
  PackWithoutShell() : Pack({"sh"}) {}
};

TEST_F(PackWithoutShell, AFailedCollectionRemovesTheFolderAndLeavesOldPacksAlone) {
  addOlderPacksAndStrangers();
  const PackOutput output = collect();
  EXPECT_EQ(output.result, 31);
  EXPECT_EQ(output.err, "Error in collecting forensic artifacts: 31\n");
  EXPECT_FALSE(fs::exists(tmpDir_ / kPackName));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_EQ(tmpEntries().size(), 11u);
}

TEST(PackHostName, IsOnePathComponent) {
  const int status = vhtest::runInChild([] {
    if (::unshare(CLONE_NEWUTS) != 0) return 2;
    const std::string name = "rack/7";
    if (::sethostname(name.c_str(), name.size()) != 0) return 3;
    return packHostName() == "rack_7" ? 0 : 1;
  });
  if (status == 2) GTEST_SKIP() << "no UTS namespace here";
  EXPECT_EQ(status, 0);
}

TEST(PackHostName, IsTheFallbackWhenTheNameCannotBeRead) {
  constexpr int kNoFilter = 77;
  const int status = vhtest::runInChild([] {
    utsname names{};
    if (!vhtest::failSystemCall(__NR_uname, EPERM) || ::uname(&names) == 0) return kNoFilter;
    return packHostName() == "localhost.localdomain" ? 0 : 1;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no seccomp filter makes uname() fail here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velmora::configure
