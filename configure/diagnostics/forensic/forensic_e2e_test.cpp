// vhconfigure --forensic-artifacts end to end, in a sandbox over "/" with fixture
// host files at their fixed paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/host/shell_quote.h"
#include "agent/process/shell_command.h"
#include "configure/diagnostics/forensic/forensic_pack.h"
#include "configure/diagnostics/forensic/forensic_test_fixture.h"
#include "testing/fake_programs.h"
#include "testing/other_account.h"
#include "testing/racer.h"
#include "testing/sandbox.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using agent::shellQuote;
using forensictest::rowsOf;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

constexpr char kSummary[] = "Forensics Collection Summary.csv";

std::string shell(const std::string& command) {
  std::string output;
  agent::runShellCommand(command.c_str(), output);
  return output;
}

class ForensicPackE2e : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
    fs::create_directories(tmpDir_);
    for (const std::string& tool : forensictest::kRealTools) fakes_.linkReal(tool);
    for (const std::string& tool : forensictest::kRecordedTools) fakes_.addRecorder(tool);
    fakes_.add("ls",
               "if [ \"$1 $2\" = \"-laR /\" ]; then echo '/:'; echo 'total 0'; exit 2; fi\nexec /usr/bin/ls \"$@\"");
    fakes_.linkReal("getent");

    sandbox_.place("/etc/nginx/nginx.conf",
                   "http {\n  access_log /var/log/nginx/access.log;\n"
                   "  error_log /var/log/nginx/error.log;\n}\n");
    sandbox_.place("/var/log/nginx/access.log", "GET /\n");
    sandbox_.place("/var/log/nginx/access.log.1", "GET /old\n");
    sandbox_.place("/var/log/nginx/error.log", "oops\n");
    sandbox_.place("/var/log/apache2/access.log", "GET /apache\n");
    // bob's home is his own, and his .bashrc a link to /etc/shadow.
    fs::create_directories(bobHome_);
    fs::create_symlink("/etc/shadow", bobHome_ / ".bashrc");
    ASSERT_EQ(::chown(bobHome_.c_str(), 65534, 65534), 0);
    sandbox_.place("/etc/passwd",
                   "root:x:0:0:root:/nonexistent:/bin/sh\n"
                   "alice:x:1000:1000::/home/alice:/bin/sh\n"
                   "bob:x:65534:65534::" +
                       bobHome_.string() + ":/bin/sh\n");
    sandbox_.place("/home/alice/.bashrc", "alias ll='ls -l'\n");
    sandbox_.place("/home/alice/.bash_history", "sudo -i\n");
    // ls lists this folder's entry as the bare name "shadow", which is also the name of
    // a file in the tool's working folder /etc.
    sandbox_.place("/home/alice/.xrc/shadow", "");
    sandbox_.place("/etc/ssl/certs/vh-fixture.pem", "PEM\n");
  }

  vhtest::SandboxRun collect(const vhtest::Environment& extra = {}) {
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.env["VHINSTALLPATH"] = install_.string();
    for (const auto& [name, value] : extra) options.env[name] = value;  // may replace the installation
    options.timeoutSeconds = 120;
    options.workingDir = "/etc";
    return sandbox_.run({vhtest::builtProgram("vhconfigure"), "--forensic-artifacts"}, options);
  }
  // The archives the run left in the throwaway layer.
  std::vector<fs::path> archives() const {
    std::vector<fs::path> found;
    const fs::path upperTmp = sandbox_.upper() / tmpDir_.relative_path();
    if (!fs::exists(upperTmp)) return found;
    for (const auto& entry : fs::directory_iterator(upperTmp)) {
      // A planted link at an archive's name is no archive.
      if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".tgz")
        found.push_back(entry.path());
    }
    return found;
  }
  void setWriteTime(const fs::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  vhtest::InstallTree tree_;
  // The Installation lies below a folder whose name holds "CasePack".
  fs::path install_ = tree_.base() / "CasePack vault/install";
  fs::path tmpDir_ = install_ / "var/tmp";
  fs::path bobHome_ = tree_.base() / "home/bob";
  vhtest::FakePrograms fakes_ = tree_.fakes();
  vhtest::Sandbox sandbox_;
};

TEST_F(ForensicPackE2e, CollectsThePackArchivesItAndKeepsTheFiveNewest) {
  const time_t now = ::time(nullptr);
  for (int i = 1; i <= 7; ++i) {
    setWriteTime(tree_.dir().write(tmpDir_ / ("varnholt_CasePack_h_" + std::to_string(i) + ".tgz"), "old"),
                 now - 60 * (8 - i));
  }
  const fs::path stranger = tree_.dir().write(tmpDir_ / "other.tgz", "keep");
  setWriteTime(stranger, now - 100000);

  const vhtest::SandboxRun run = collect({{"FAKE_DMESG_STATUS", "1"}});
  ASSERT_FALSE(run.refused) << *run.refused;
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  const std::vector<fs::path> made = archives();
  ASSERT_EQ(made.size(), 1u);
  const std::string pack = made[0].stem().string();
  EXPECT_EQ(pack.rfind("varnholt_CasePack_", 0), 0u);
  EXPECT_EQ(run.result.out,
            "Collecting forensic artifacts data at the following location: " + (tmpDir_ / pack).string() +
                "\nThe forensic artifacts archive was created at the following location: " + (tmpDir_ / pack).string() +
                ".tgz\n");
  EXPECT_EQ(vhtest::fileMode(made[0]) & 077, 0u);

  // The layout and the collectors' files, as tar lists them.
  const std::string listing = "\n" + shell("tar -tzf " + shellQuote(made[0].string()));
  for (const std::string entry : {"Forensics Collection Summary.csv",
                                  "Network info/sockstat.txt",
                                  "Network info/ifconfig.txt",
                                  "Network info/snmp counters.txt",
                                  "File Listings/recursivetree2.txt",
                                  "File Listings/recursive listing.txt",
                                  "File Listings/recursivetree.txt",
                                  "File Listings/sha256sum for files under 5M.txt",
                                  "Various system info bits/uname -a.txt",
                                  "Various system info bits/dmesg.txt",
                                  "Various files and info/",
                                  "Various files and info/passwd",
                                  "Various files and info/all users bash history files.txt",
                                  "Various files and info/alice .bash_history",
                                  "Autoruns and services/systemd unit files.txt",
                                  "Autoruns and services/all users rc files.txt",
                                  "Autoruns and services/alice .bashrc",
                                  "Service specific logs/nginx log paths.txt",
                                  "Service specific logs/nginx/access.log",
                                  "Service specific logs/nginx/access.log.1",
                                  "Service specific logs/nginx/error.log",
                                  "Service specific logs/apache2/access.log",
                                  "Installed packages/",
                                  "Certificates/vh-fixture.pem",
                                  "Certificates/certificates as listed on host.txt"}) {
    EXPECT_THAT(listing, HasSubstr("\n" + pack + "/" + entry + "\n")) << entry;
  }
  EXPECT_THAT(listing, Not(HasSubstr("/active users.txt"))) << "w is missing";
  EXPECT_THAT(listing, Not(HasSubstr("/iptables"))) << "iptables is missing";
  EXPECT_THAT(listing, Not(HasSubstr("shadow"))) << "neither the bare name nor bob's link is copied";

  const std::string summary =
      shell("tar -xzOf " + shellQuote(made[0].string()) + " " + shellQuote(pack + "/" + kSummary));
  EXPECT_EQ(summary.substr(0, summary.find('\n') + 1),
            "Timestamp,Name,Command,Command Execution Status,Command Exit Code,Destination Path\n");
  const std::vector<std::string> rows = rowsOf(summary);
  for (const std::string& row : std::vector<std::string>{
           "uname,uname -a,Completed,Success,Various system info bits/uname -a.txt",
           "iptables,iptables -vnL,N/A,Command not supported on host,N/A", "w,w,N/A,Command not supported on host,N/A",
           "dmesg,dmesg,Failed,Operation not permitted,Various system info bits/dmesg.txt",
           "Copy,Copy /home/alice/.bashrc,Completed,Success,Autoruns and services/alice .bashrc",
           "Copy,Copy /var/log/nginx/access.log.1,Completed,Success,Service specific logs/nginx/access.log.1",
           "Copy,Copy " + (bobHome_ / ".bashrc").string() +
               ",Failed,Operation not permitted,Autoruns and services/bob .bashrc",
           "ls,ls -laR /,Completed,Success,File Listings/recursive listing.txt"}) {
    EXPECT_THAT(rows, Contains(row));
  }
  // The recorders wrote their calls inside the sandbox.
  const vhtest::FakePrograms recorded(sandbox_.upper() / tree_.bin().relative_path());
  EXPECT_THAT(recorded.arguments("timeout"), testing::ElementsAre(forensictest::kSha256Arguments));

  // Five packs are kept, the new one among them; other archives stay.
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(sandbox_.removed(tmpDir_ / ("varnholt_CasePack_h_" + std::to_string(i) + ".tgz")), i <= 3) << i;
  }
  EXPECT_FALSE(sandbox_.removed(stranger));
  EXPECT_FALSE(fs::exists(sandbox_.upper() / (tmpDir_ / pack).relative_path())) << "the folder is removed";
}

TEST_F(ForensicPackE2e, ReportsArchiveAndFolderFailuresInTheExitStatus) {
  fakes_.add("tar", "exit 2");
  vhtest::SandboxRun run = collect();
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_EQ(run.result.exitCode, 1627 & 0xff);
  EXPECT_EQ(run.result.err, "Creating forensic artifacts archive failed; tar exit code: 512\n");
  EXPECT_TRUE(archives().empty());

  const fs::path bare = tree_.base() / "bare";
  fs::create_directories(bare);
  run = collect({{"VHINSTALLPATH", bare.string()}});
  EXPECT_EQ(run.result.exitCode, 31);
  EXPECT_THAT(run.result.err, HasSubstr(" could not be created: No such file or directory\n"));
  EXPECT_THAT(run.result.out, Not(HasSubstr("Collecting")));
}

// What another account plants where the pack is made or read, one row each: the run
// ends as the row says, within a short time, and nothing outside is touched.
TEST_F(ForensicPackE2e, PlantedEntriesAreNeverFollowedOrBlockedOn) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(::chmod(tree_.base().c_str(), 0755), 0);  // the other account reaches var/tmp
  const fs::path victim = tree_.dir().write("victim", "root only\n", 0600);
  const std::string packPrefix = (tmpDir_ / ("varnholt_CasePack_" + packHostName() + "_")).string();
  // A shared sticky folder, as /tmp, for what the SHA-256 pass finds.
  const fs::path shared = tree_.base() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victimSum = shell("sha256sum " + shellQuote(victim.string())).substr(0, 64);
  // The host's /var/log, writable by its group (the other account's).
  const fs::path logs = tree_.base() / "host log";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(logs.c_str(), 0775), 0);
  sandbox_.bind(logs, "/var/log");
  const fs::path vpnVictim = tree_.dir().write("vpn victim", "root only vpn secret\n", 0600);
  const fs::path rootOnlyFolder = tree_.dir().write("root only folder/root-only-name", "x", 0600).parent_path();
  ASSERT_EQ(::chmod(rootOnlyFolder.c_str(), 0700), 0);
  struct Row {
    std::string plant;
    mode_t tmpMode;
    std::function<void()> asOther;  // the planting, as the other account
    int exitCode;
    std::string err;  // a prefix of standard error
    // On the pack's archive and its name.
    std::function<void(const fs::path& archive, const std::string& pack)> check = nullptr;
    // Run again and again as the other account while the pack is made.
    std::function<void()> racer = nullptr;
  } rows[] = {
      {"var/tmp writable by others, not sticky", 0777, [] {}, 31, "Folder " + packPrefix},
      {"a 1 TiB sparse history of the account's own", 01777,
       [&] {
         std::ofstream(bobHome_ / ".bash_history") << "ls\n";
         fs::resize_file(bobHome_ / ".bash_history", 1ull << 40);
       },
       0, ""},
      {"links at the archive's names of the next seconds", 01777,
       [&] {
         const time_t now = ::time(nullptr);
         for (time_t t = now; t < now + 20; ++t) fs::create_symlink(victim, packPrefix + std::to_string(t) + ".tgz");
       },
       // The pack takes the next free variant of its name; the links stay links.
       0, "",
       [&](const fs::path& archive, const std::string& pack) {
         EXPECT_TRUE(pack.ends_with("_1")) << pack;
         EXPECT_TRUE(archive.filename().string().ends_with("_1.tgz")) << archive;
         const time_t now = ::time(nullptr);
         for (const auto& entry : fs::directory_iterator(tmpDir_))
           if (entry.path().extension() == ".tgz" && !entry.path().stem().string().ends_with("_1"))
             EXPECT_TRUE(entry.is_symlink()) << entry.path() << " at " << now;
       }},
      {"a syslog link to a root-only file and a FIFO in a /var/log its group can write", 01777,
       [&] {
         std::ofstream(logs / "syslog.2") << "Dec 15 vpn up\n";
         fs::create_symlink(vpnVictim, logs / "syslog");
         if (::mkfifo((logs / "syslog.1").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
       },
       0, "",
       [&](const fs::path& archive, const std::string& pack) {
         EXPECT_EQ(shell("tar -xzOf " + shellQuote(archive.string()) + " " +
                         shellQuote(pack + "/Service specific logs/vpn logs.txt")),
                   "Dec 15 vpn up\n");
         // bob's terabyte of zeros left out.
         EXPECT_THAT(shell("tar -xzOf " + shellQuote(archive.string()) + " --exclude '*.bash_history'"),
                     Not(HasSubstr("vpn secret")));
       }},
      // find lists what is there; the account swaps a FIFO and a link in before the
      // files are read (the fake find lists them as they are after the swap).
      {"a FIFO and a link to a root-only file swapped in under /tmp for the SHA-256 pass", 01777,
       [&] {
         std::ofstream(shared / "own") << "mine\n";
         if (::mkfifo((shared / "fifo").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
         fs::create_symlink(victim, shared / "link");
       },
       0, "",
       [&](const fs::path& archive, const std::string& pack) {
         const std::string sums = shell("tar -xzOf " + shellQuote(archive.string()) + " " +
                                        shellQuote(pack + "/File Listings/sha256sum for files under 5M.txt"));
         EXPECT_THAT(sums, HasSubstr(shell("sha256sum " + shellQuote((shared / "own").string()))));
         EXPECT_THAT(sums, HasSubstr("sha256sum: " + (shared / "fifo").string() + ": "));
         EXPECT_THAT(sums, HasSubstr("sha256sum: " + (shared / "link").string() + ": "));
         EXPECT_THAT(sums, Not(HasSubstr(victimSum)));
       }},
      // A log kept growing by truncation ahead of any reader, and a terabyte of zeros
      // after its first line: each is read to the size seen at its open, and zeros are
      // binary to grep: nothing after them is taken.
      {"a syslog kept growing and a 1 TiB sparse one in a /var/log its group can write", 01777,
       [&] {
         for (const auto& entry : fs::directory_iterator(logs)) fs::remove(entry.path());
         std::ofstream(logs / "syslog") << "Dec 15 vpn grows\n";
         std::ofstream(logs / "syslog.1") << "Dec 15 vpn sparse\n";
         fs::resize_file(logs / "syslog.1", 1ull << 40);
       },
       0, "",
       [&](const fs::path& archive, const std::string& pack) {
         EXPECT_EQ(shell("tar -xzOf " + shellQuote(archive.string()) + " " +
                         shellQuote(pack + "/Service specific logs/vpn logs.txt")),
                   "Dec 15 vpn grows\n");
       },
       [&] {
         struct stat st {};
         if (::stat((logs / "syslog").c_str(), &st) == 0 && st.st_size < (off_t{1} << 41)) {
           ::truncate((logs / "syslog").c_str(), st.st_size + (off_t{1} << 30));
         }
       }},
      // Paths too long to name, deep under a shared folder: one short line each, not
      // the path list and a message naming each path in full.
      {"300 one-byte files 40 folders of 250-byte names deep under /tmp", 01777,
       [&] {
         int folder = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
         for (int depth = 0; folder >= 0 && depth <= 40; ++depth) {
           const std::string name = depth == 0 ? "deep" : std::string(250, static_cast<char>('a' + depth % 26));
           ::mkdirat(folder, name.c_str(), 0755);
           const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
           ::close(folder);
           folder = below;
         }
         if (folder < 0) throw std::runtime_error("deep folders");
         for (int i = 0; i < 300; ++i) {
           const int file = ::openat(folder, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           if (file < 0 || ::write(file, "x", 1) != 1) throw std::runtime_error("deep files");
           ::close(file);
         }
         ::close(folder);
       },
       0, "",
       [&](const fs::path& archive, const std::string& pack) {
         const std::string sums = shell("tar -xzOf " + shellQuote(archive.string()) + " " +
                                        shellQuote(pack + "/File Listings/sha256sum for files under 5M.txt"));
         EXPECT_LT(sums.size(), 64u << 10);
         EXPECT_THAT(sums, HasSubstr("sha256sum: skipped a path of "));
         EXPECT_THAT(sums, HasSubstr(shell("sha256sum " + shellQuote((shared / "own").string()))));
         const std::string listing = shell("tar -tvzf " + shellQuote(archive.string()));
         EXPECT_LT(listing.size(), 64u << 10) << "no path list left in the pack";
       }},
      // ls -1 follows a link given on its command line to a folder and lists that
      // folder's names: the account's ~/.xrc leads to a root-only folder.
      {"a ~/.xrc of the account's that links to a root-only folder", 01777,
       [&] { fs::create_symlink(rootOnlyFolder, bobHome_ / ".xrc"); }, 0, "",
       [&](const fs::path& archive, const std::string& pack) {
         const std::string listed = shell("tar -xzOf " + shellQuote(archive.string()) + " " +
                                          shellQuote(pack + "/Autoruns and services/all users rc files.txt"));
         EXPECT_EQ(listed, "/home/alice/.bashrc\n" + (bobHome_ / ".bashrc").string() + "\n" +
                               (bobHome_ / ".xrc").string() + "\n");
         const std::string whole = shell("tar -xzOf " + shellQuote(archive.string()) + " --exclude '*.bash_history'");
         EXPECT_EQ(whole.find("root-only-name"), std::string::npos) << "a root-only name is in the pack";
       }},
  };
  // The SHA-256 pass runs: timeout runs its command, and find lists the shared files
  // (or, given -exec, hands them to that command, as a find does).
  const std::string found = shellQuote((shared / "own").string()) + " " + shellQuote((shared / "fifo").string()) + " " +
                            shellQuote((shared / "link").string());
  fakes_.add("timeout", "shift 5; exec \"$@\"");
  fakes_.add("find", "case \"$*\" in *-print0*) printf '%s\\0' " + found + "; [ ! -d " +
                         shellQuote((shared / "deep").string()) + " ] || /usr/bin/find " +
                         shellQuote((shared / "deep").string()) + " -type f -print0;; *-exec*) sha256sum " + found +
                         ";; esac");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plant);
    for (const auto& entry : fs::directory_iterator(tmpDir_)) fs::remove_all(entry.path());
    for (const fs::path& made : archives()) fs::remove(made);  // an earlier row's, in the sandbox's layer
    ASSERT_EQ(::chmod(tmpDir_.c_str(), row.tmpMode), 0);
    // A folder an earlier run copied up into the sandbox's layer keeps that copy's mode.
    if (const fs::path upper = sandbox_.upper() / tmpDir_.relative_path(); fs::exists(upper)) {
      ASSERT_EQ(::chmod(upper.c_str(), row.tmpMode), 0);
    }
    ASSERT_EQ(vhtest::asOtherAccount(row.asOther), 0);
    std::optional<vhtest::Racer> racer;
    if (row.racer) {
      racer.emplace([&] {
        row.racer();
        ::usleep(1000);
      });
      ASSERT_TRUE(racer->started()) << "the racer never ran";
    }
    const auto began = std::chrono::steady_clock::now();
    vhtest::SandboxRun run;
    if (racer) {
      EXPECT_GT(racer->wholeStepsDuring([&] { run = collect(); }), 0u)
          << "no whole step of the racer fell within the run";
      EXPECT_EQ(racer->stop(), 0) << "the racer failed";
    } else {
      run = collect();
    }
    ASSERT_FALSE(run.refused) << *run.refused;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_EQ(run.result.exitCode, row.exitCode) << run.result.err;
    EXPECT_EQ(run.result.err.substr(0, row.err.size()), row.err);
    EXPECT_EQ(vhtest::readFile(victim), "root only\n");
    EXPECT_EQ(vhtest::fileMode(victim), 0600u);
    if (row.tmpMode == 0777) {
      EXPECT_THAT(run.result.err, HasSubstr(" could not be created: " + tmpDir_.string() +
                                            " can be written by other accounts and is not sticky\n"));
      EXPECT_TRUE(archives().empty());
    }
    if (row.exitCode == 0) {
      const std::vector<fs::path> made = archives();
      ASSERT_EQ(made.size(), 1u);
      // bob's terabyte history passes the section's budget: it is left out, and its row
      // says the set was cut there.
      const std::string listing = shell("tar -tvzf " + shellQuote(made[0].string()));
      EXPECT_THAT(listing, Not(HasSubstr("bob .bash_history"))) << listing;
      EXPECT_THAT(shell("tar -xzOf " + shellQuote(made[0].string()) + " " +
                        shellQuote(made[0].stem().string() + "/" + kSummary)),
                  HasSubstr("Copy " + (bobHome_ / ".bash_history").string() +
                            ": cut here: the section passed its bound of 67108864 bytes,Failed,File too large,"));
      if (row.check) row.check(made[0], made[0].stem().string());
    }
  }
  shell("rm -rf " + shellQuote((shared / "deep").string()));  // deeper than a path can name
}

// What another account leaves where the pack copies and lists never makes the pack
// larger than its sections' budgets or its run longer than a bound: a log folder of a
// terabyte (sparse) and a terabyte syslog in a /var/log its group can write, left out
// with their cut rows, and a listing without end (a tree no listing can finish), cut
// at the budget with its line.
TEST_F(ForensicPackE2e, HugeTreesFilesAndListingsStayWithinTheSectionBudget) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(::chmod(tree_.base().c_str(), 0755), 0);
  const fs::path logs = tree_.base() / "host log";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(logs.c_str(), 0775), 0);
  sandbox_.bind(logs, "/var/log");
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::create_directories(logs / "apache2");
              std::ofstream(logs / "apache2/access.log") << "GET /\n";
              std::ofstream(logs / "apache2/planted.log") << "x";
              fs::resize_file(logs / "apache2/planted.log", 1ull << 40);
              std::ofstream(logs / "syslog") << "Dec 15 vpn up\n";
              fs::resize_file(logs / "syslog", 1ull << 40);
            }),
            0);
  fakes_.add(
      "ls",
      "if [ \"$1 $2\" = \"-laR /\" ]; then exec yes -- '-rw-r--r-- 1 nobody nogroup 0 Dec 15 00:00 planted'; fi\n"
      "exec /usr/bin/ls \"$@\"");
  fakes_.linkReal("yes");

  const auto began = std::chrono::steady_clock::now();
  const vhtest::SandboxRun run = collect();
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::vector<fs::path> made = archives();
  ASSERT_EQ(made.size(), 1u);
  const std::string pack = made[0].stem().string();
  // Every entry as tar lists it: its size is the fifth field.
  std::uint64_t total = 0, listing = 0;
  std::istringstream entries(shell("tar -tvzf " + shellQuote(made[0].string())));
  for (std::string line; std::getline(entries, line);) {
    std::istringstream fields(line);
    std::string mode, owner, name;
    std::uint64_t size = 0;
    fields >> mode >> owner >> size;
    total += size;
    if (line.find("/File Listings/recursive listing.txt") != std::string::npos) listing = size;
  }
  const std::uint64_t budget = std::uint64_t{64} << 20;
  EXPECT_EQ(listing, budget + 1 + std::string(kSectionCutLine).size());
  EXPECT_LT(total, 2 * budget) << "the pack holds more than its cut listing";
  const std::string rows = shell("tar -xzOf " + shellQuote(made[0].string()) + " " + shellQuote(pack + "/" + kSummary));
  const std::string cut = ": cut here: the section passed its bound of 67108864 bytes,Failed,File too large,";
  EXPECT_THAT(rows, HasSubstr(",ls,ls -laR /,Failed,File too large,File Listings/recursive listing.txt\n"));
  EXPECT_THAT(rows, HasSubstr(",Copy,Copy /var/log/apache2" + cut + "Service specific logs/apache2\n"));
  EXPECT_THAT(rows, HasSubstr(",Copy,Copy /var/log/syslog" + cut + "Various files and info/syslog\n"));
}

}  // namespace
}  // namespace velmora::configure
