// The support archive's parts that stand alone: its folder, the answers to its
// questions, the group switch, the section commands, tar and the log clean-up.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>

#include "agent/process/shell_command.h"
#include "configure/diagnostics/archive/archive_decisions.h"
#include "configure/diagnostics/archive/archive_group.h"
#include "configure/diagnostics/archive/archive_location.h"
#include "configure/diagnostics/archive/archive_sections.h"
#include "configure/diagnostics/archive/log_cleanup.h"
#include "configure/diagnostics/archive/probe_files.h"
#include "configure/diagnostics/archive/signature_files.h"
#include "configure/diagnostics/archive/system_logs.h"
#include "configure/files/archive_tar.h"
#include "configure/files/collection_folder.h"
#include "testing/child_process.h"
#include "testing/fake_programs.h"
#include "testing/other_account.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

TEST(CollectionFolder, NameIsOneComponent) {
  EXPECT_EQ(collectionFolderName("web01", 1765800000), "varnholt_web01_1765800000");
  EXPECT_EQ(collectionFolderName("a/../b", -5), "varnholt_a_.._b_-5");
  EXPECT_EQ(fs::path(collectionFolderName("/", 0)).filename(), "varnholt___0");
}

TEST(CollectionFolder, CreatedExclusivelyWithItsMode) {
  vhtest::TempDir dir;
  const fs::path tmp = dir / "install/var/tmp";
  fs::create_directories(tmp);
  const fs::path folder = tmp / "varnholt_h_1";
  const mode_t old = ::umask(0);
  const CollectionFolder made = createCollectionFolder(folder, 0750);
  ::umask(old);
  ASSERT_TRUE(made) << made.error;
  EXPECT_EQ(vhtest::fileMode(folder), 0750u);
  struct stat st {};
  ASSERT_EQ(::fstat(made.fd.get(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const CollectionFolder again = createCollectionFolder(folder, 0750);  // a second run in the same second
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error, "File exists");
  EXPECT_FALSE(again.refused);
  const fs::path planted = tmp / "varnholt_h_2";
  fs::create_symlink(dir / "elsewhere", planted);
  EXPECT_FALSE(createCollectionFolder(planted, 0750));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// A name another account took first in var/tmp (a file, a folder, a link at the
// folder's name or at its archive's) never stops a collection: the folder is made at
// the first variant whose name and archive name are both free, and nothing taken is
// touched.
TEST(CollectionFolder, ATakenNameGivesTheNextFreeVariant) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // names below var/tmp; "@" first: a link
    const char* made;                // empty: every variant taken
  } cases[] = {
      {"free", {}, "varnholt_h_5"},
      {"folder name taken by a file", {"varnholt_h_5"}, "varnholt_h_5_1"},
      {"archive name taken", {"varnholt_h_5.tgz"}, "varnholt_h_5_1"},
      {"a link at the name, a folder at the next", {"@varnholt_h_5", "varnholt_h_5_1/"}, "varnholt_h_5_2"},
      {"a link at the next archive", {"varnholt_h_5/", "@varnholt_h_5_1.tgz"}, "varnholt_h_5_2"},
      {"every variant taken", {"*"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir dir;
    const fs::path tmp = dir / "install/var/tmp";
    fs::create_directories(tmp);
    std::vector<std::string> taken = c.taken;
    if (taken == std::vector<std::string>{"*"}) {
      taken = {"varnholt_h_5"};
      for (int i = 1; i < kCollectionNameTries; ++i) taken.push_back("varnholt_h_5_" + std::to_string(i));
    }
    for (const std::string& name : taken) {
      if (name.front() == '@')
        fs::create_symlink(dir / "elsewhere", tmp / name.substr(1));
      else if (name.back() == '/')
        fs::create_directory(tmp / name);
      else
        dir.write(tmp / name, "theirs");
    }
    const CollectionFolder made = createFreshCollectionFolder(tmp / "varnholt_h_5", ".tgz", 0700);
    if (*c.made == '\0') {
      EXPECT_FALSE(made);
      EXPECT_EQ(made.error, "File exists");
    } else {
      ASSERT_TRUE(made) << made.error;
      EXPECT_EQ(made.name, c.made);
      EXPECT_TRUE(made.stillNamed());
      EXPECT_EQ(vhtest::fileMode(tmp / c.made), 0700u);
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    for (const std::string& name : taken) {
      if (name.front() != '@' && name.back() != '/') EXPECT_EQ(vhtest::readFile(tmp / name), "theirs") << name;
    }
  }
}

// A var/tmp in which another account could rename the new folder and put a link in
// its place is refused before anything is made there.
TEST(CollectionFolder, RefusedInAParentOthersCouldChange) {
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* why;  // empty: made
  } cases[] = {
      {0755, 0, ""},
      {01777, 0, ""},
      {01770, 0, ""},
      {0777, 0, " can be written by other accounts and is not sticky"},
      {0775, 0, " can be written by other accounts and is not sticky"},
      {0755, 65534, " belongs to another account"},
      {01777, 65534, " belongs to another account"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another account";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode << std::dec << ", owner " << c.owner);
    vhtest::TempDir dir;
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    ASSERT_EQ(::chown(tmp.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), c.mode), 0);
    const CollectionFolder made = createCollectionFolder(tmp / "varnholt_h_1", 0700);
    const std::string label = std::to_string(c.owner) + " " + std::to_string(c.mode);
    EXPECT_EQ(static_cast<bool>(made), *c.why == '\0') << label << made.error;
    EXPECT_EQ(made.refused, *c.why != '\0') << label;
    if (*c.why) {
      EXPECT_EQ(made.error, tmp.string() + c.why) << label;
    }
    EXPECT_EQ(fs::exists(tmp / "varnholt_h_1"), *c.why == '\0') << label;
  }
}

// The folder is removed, contents first, only while its name still holds it: once the
// name holds another folder, neither is touched and the reason is ESTALE's. A second
// removal of a removed folder still answers true. A child names it through this
// process's descriptor.
TEST(CollectionFolder, RemovedOnlyWhileItsNameHoldsIt) {
  vhtest::TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  {
    const CollectionFolder made = createCollectionFolder(tmp / "varnholt_h_1", 0700);
    ASSERT_TRUE(made) << made.error;
    ASSERT_TRUE(made.stillNamed());
    std::string text;
    agent::runShellCommand(("ls -d " + made.heldForChildren() + "/. 2>&1").c_str(), text);
    EXPECT_EQ(text, made.heldForChildren() + "/.\n");
    dir.write("tmp/varnholt_h_1/deep/file", "x");
    std::string why;
    EXPECT_TRUE(made.remove(&why)) << why;
    EXPECT_FALSE(fs::exists(tmp / "varnholt_h_1"));
    EXPECT_TRUE(made.remove(&why)) << "a second removal";
  }
  const CollectionFolder made = createCollectionFolder(tmp / "varnholt_h_2", 0700);
  ASSERT_TRUE(made) << made.error;
  dir.write("tmp/varnholt_h_2/file", "x");
  fs::rename(tmp / "varnholt_h_2", tmp / "aside");
  fs::create_directory(tmp / "varnholt_h_2");
  dir.write("tmp/varnholt_h_2/theirs", "kept");
  EXPECT_FALSE(made.stillNamed());
  std::string why;
  EXPECT_FALSE(made.remove(&why));
  EXPECT_EQ(why, std::strerror(ESTALE));
  EXPECT_EQ(vhtest::readFile(tmp / "varnholt_h_2/theirs"), "kept");
  EXPECT_TRUE(fs::exists(tmp / "aside")) << "the folder made is emptied, never removed by another's name";
  EXPECT_FALSE(fs::exists(tmp / "aside/file"));
}

TEST(CollectionFolder, RootInstallationIsRefused) {
  vhtest::TempDir dir;
  fs::create_symlink("/", dir / "slash");
  EXPECT_TRUE(installDirIsRoot("/"));
  EXPECT_TRUE(installDirIsRoot("//"));
  EXPECT_TRUE(installDirIsRoot(dir / "slash"));
  EXPECT_TRUE(installDirIsRoot(""));
  EXPECT_FALSE(installDirIsRoot(dir.path()));
}

TEST(ArchiveDecisions, AnswersAndModes) {
  struct Case {
    ArchiveMode mode;
    bool loggingActive;
    std::string input;
    bool disable, remove;
    std::string asked;
  } cases[] = {
      {ArchiveMode::Default, true, "", true, true, ""},
      {ArchiveMode::Keep, true, "y\ny\n", false, false, ""},
      {ArchiveMode::Interactive, true, "y\nyes\n", true, true, "LD"},
      {ArchiveMode::Interactive, true, "\nN\n", true, false, "LD"},
      {ArchiveMode::Interactive, true, "NO\n", false, true, "LD"},  // end of input is yes
      {ArchiveMode::Interactive, true, "", true, true, "LD"},
      {ArchiveMode::Interactive, true, "nope\nno \n", true, true, "LD"},
      {ArchiveMode::Interactive, false, "N\n", false, false, "D"},
      {ArchiveMode::Interactive, false, "YES\n", false, true, "D"},
  };
  const std::string logging = "WARNING! Logging is still active, would you like to disable it? [Y/n]\n";
  const std::string deletion = "Do you want to delete the log files? [Y/n]\n";
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    const ArchiveDecisions d = decideArchive(c.mode, c.loggingActive, in, out);
    EXPECT_EQ(d.disableLogging, c.disable) << c.input;
    EXPECT_EQ(d.deleteLogs, c.remove) << c.input;
    std::string expected;
    for (char q : c.asked) expected += q == 'L' ? logging : deletion;
    EXPECT_EQ(out.str(), expected) << c.input;
  }
  EXPECT_EQ(archiveModeOf(false, false), ArchiveMode::Interactive);
  EXPECT_EQ(archiveModeOf(true, false), ArchiveMode::Default);
  EXPECT_EQ(archiveModeOf(true, true), ArchiveMode::Keep);
}

TEST(ArchiveGroup, UnknownGroupKeepsTheCurrentOne) {
  std::ostringstream err;
  EXPECT_FALSE(switchToGroup("no-such-group-vh", err));
  EXPECT_EQ(err.str(), "could not resolve GID for group no-such-group-vh, collecting data using current GID (" +
                           std::to_string(::getgid()) + ")\n");
}

TEST(ArchiveGroup, SwitchesOrSaysWhyNot) {
  const group* own = ::getgrgid(::getgid());
  ASSERT_NE(own, nullptr);
  const std::string name = own->gr_name;
  const int status = vhtest::runInChild([&] {
    std::ostringstream err;
    return switchToGroup(name, err) && err.str().empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Section commands run by the real shell: conditions, quoting and header lines.
TEST(ArchiveSections, ScriptsRunAsWritten) {
  vhtest::TempDir dir;
  const SectionCommand cases[] = {
      {"", "-------- it's a header --------", "echo body"},
      {"true", "-------- shown --------", "echo yes"},
      {"false", "-------- hidden --------", "echo no"},
      {"! command -v no-such-program-vh >/dev/null 2>&1", "-------- fallback --------", "echo fallback"},
  };
  std::string all;
  for (const auto& c : cases) all += sectionScript(c) + "; ";
  std::string out;
  ASSERT_EQ(agent::runShellCommand(all.c_str(), out), 0) << all;
  EXPECT_EQ(
      out,
      "-------- it's a header --------\nbody\n-------- shown --------\nyes\n-------- fallback --------\nfallback\n");
}

// The network section run with stand-ins that say how they were called: every table
// of both firewalls is listed once, under its own header.
TEST(ArchiveSections, NetworkSectionListsEveryFirewallTableOnce) {
  vhtest::TempDir dir;
  vhtest::FakePrograms fakes(dir / "bin");
  for (const char* program : {"iptables", "ip6tables", "ip", "ss"})
    fakes.add(program, "echo \"$0 $*\" | sed 's,.*/,,'");
  for (const char* program : {"sh", "sed", "echo"}) fakes.linkReal(program);
  const vhtest::ScopedEnv path("PATH", (dir / "bin").string());
  std::string script;
  for (const SectionCommand& command : networkCommands()) script += sectionScript(command) + "\n";
  std::string out;
  agent::runShellCommand(script.c_str(), out);
  for (const char* program : {"iptables", "ip6tables"}) {
    for (const char* table : {"raw", "mangle", "nat", "filter", "security"}) {
      const std::string listed =
          std::string("-------- ") + program + " " + table + " -------\n" + program + " -t " + table + " -nvL\n";
      const size_t at = out.find(listed);
      EXPECT_NE(at, std::string::npos) << listed << out;
      EXPECT_EQ(out.find(listed, at + 1), std::string::npos) << listed;
    }
  }
  // Without ifconfig and netstat, their stand-ins answer.
  EXPECT_NE(out.find("-------- Network interfaces -------\nip addr show\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-------- Socket status -------\nss -naptu\n"), std::string::npos) << out;
}

// The installation's listing, run on a folder whose name the shell would split and
// unquote: the folder itself is listed, its file with it.
TEST(ArchiveSections, InstallListingTakesTheFolderAsOneWord) {
  vhtest::TempDir dir;
  dir.write("a dir/it's/inner.txt", "x");
  dir.write("a", "decoy");
  writeInstallListing(dir / "a dir/it's", dir / "product.txt", std::cerr, std::chrono::minutes(1));
  const std::string out = vhtest::readFile(dir / "product.txt");
  EXPECT_TRUE(out.starts_with("-------- List all files in install path --------\n" + (dir / "a dir/it's").string() +
                              ":\ntotal "))
      << out;
  EXPECT_NE(out.find("inner.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("No such file"), std::string::npos) << out;
}

TEST(ArchiveSections, SignatureFilesListedWithoutExpandingTheirNames) {
  vhtest::TempDir dir;
  dir.write("install/var/lib/modules/av/update.json", "{\"v\":1}\n\n");
  dir.write("install/var/lib/modules/av/$(touch pwned).version", "7\n");
  dir.write("install/var/lib/modules/other.txt", "not listed\n");
  std::ostringstream listing;
  writeSignatureFiles(dir / "install/var/lib/modules", listing);
  const std::string out = listing.str();
  const std::string modules = (dir / "install/var/lib/modules/av/").string();
  EXPECT_NE(out.find(modules + "update.json\n{\"v\":1}\n--------------------\n"), std::string::npos) << out;
  EXPECT_NE(out.find(modules + "$(touch pwned).version\n7\n--------------------\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("not listed"), std::string::npos);
  EXPECT_EQ(out.find("\n\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(ArchiveSections, SystemLogsTakeTheTwoNewestOfEachKind) {
  vhtest::TempDir dir;
  const fs::path host = dir / "host", into = dir / "collect dir";
  fs::create_directories(into);
  int age = 10;
  for (const char* name :
       {"messages", "messages.1", "messages.2", "syslog", "-n messages", "$(touch pwned)warn", "other"}) {
    const fs::path file = dir.write(fs::path("host/var/log") / name, name);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(age--));
  }
  dir.write("sys/kernel/debug/tracing/trace", "trace text");
  copySystemLogs(host, into, dir / "sys");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(into)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"$(touch pwned)warn", "-n messages", "kernel_trace.txt", "messages.2",
                                             "syslog"}));
  EXPECT_EQ(vhtest::readFile(into / "kernel_trace.txt"), "trace text");
  EXPECT_FALSE(fs::exists(host / "var/log/pwned"));
}

// In a module folder of another account's, only its own regular files are read, within
// the bound; the rest is named with cat's message and never blocks.
TEST(ArchiveSections, SignatureFilesReadOnlyWhatTheRuleAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  vhtest::TempDir dir;
  const fs::path secret = dir.write("secret", "root only\n", 0600);
  const fs::path modules = dir / "modules", av = modules / "av";
  dir.write("modules/av/update.jso", "{\"v\":2}");
  dir.write("modules/av/big.version", "123456789");
  ASSERT_EQ(::mkfifo((av / "fifo.version").c_str(), 0666), 0);
  fs::create_symlink(secret, av / "link.version");
  fs::create_hard_link(secret, av / "version.txt");  // by root: protected_hardlinks
  for (const char* name : {"update.jso", "big.version", "fifo.version", "link.version"})
    ASSERT_EQ(::lchown((av / name).c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(av.c_str(), 65534, 65534), 0);
  std::ostringstream listing;
  const auto began = std::chrono::steady_clock::now();
  writeSignatureFiles(modules, listing, 8);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  const std::string out = listing.str(), path = av.string() + "/";
  EXPECT_NE(out.find(path + "update.jso\n{\"v\":2}--------------------\n"), std::string::npos) << out;
  EXPECT_NE(out.find(path + "big.version\ncat: " + path + "big.version: File too large\n"), std::string::npos) << out;
  EXPECT_NE(out.find(path + "version.txt\ncat: " + path + "version.txt: Operation not permitted\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("fifo"), std::string::npos) << out;  // no regular file: not listed, as find -type f
  EXPECT_EQ(out.find("link"), std::string::npos) << out;
  EXPECT_EQ(out.find("root only"), std::string::npos) << out;
}

// A host log folder its group can write: a link or a hard link to a root-only file, or a
// FIFO, at a log's name is not copied, and nothing waits on it.
TEST(ArchiveSections, SystemLogsOfAFolderOthersCanWriteAreCopiedUnderTheRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  vhtest::TempDir dir;
  const fs::path secret = dir.write("secret", "root only\n", 0600);
  const fs::path logs = dir / "host/var/log", into = dir / "into";
  fs::create_directories(into);
  dir.write("host/var/log/messages", "own\n");
  fs::create_symlink(secret, logs / "syslog");
  fs::create_hard_link(secret, logs / "warn");  // by root: protected_hardlinks
  ASSERT_EQ(::mkfifo((logs / "dmesg").c_str(), 0666), 0);
  ASSERT_EQ(::chown(logs.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(logs.c_str(), 0775), 0);
  const auto began = std::chrono::steady_clock::now();
  copySystemLogs(dir / "host", into, dir / "sys");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(into)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"messages"});
  EXPECT_EQ(vhtest::readFile(into / "messages"), "own\n");
}

// In a host log folder its group can write, another account's logs with a time set
// ahead never push the host's own out, and each planted one is copied only up to the
// bound, then the cut line.
TEST(ArchiveSections, PlantedSystemLogsNeitherPushTheHostsOutNorPassTheBound) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  constexpr std::uint64_t kBound = 1 << 20;
  const time_t ahead = ::time(nullptr) + 86400;
  struct Row {
    std::string plant;
    std::vector<std::string> planted;  // by the other account, 512 MiB (sparse), dated a day ahead
    std::vector<std::string> copied;   // what the collection holds
  } rows[] = {
      {"two syslogs dated ahead", {"syslog.zz1", "syslog.zz2"}, {"kernel_trace.txt", "syslog", "syslog.1"}},
      {"the only messages", {"messages.zz1"}, {"kernel_trace.txt", "messages.zz1", "syslog", "syslog.1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plant);
    vhtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path logs = dir / "host/var/log", into = dir / "into";
    fs::create_directories(into);
    int age = 2;
    for (const char* own : {"syslog.1", "syslog"}) {
      const fs::path file = dir.write(fs::path("host/var/log") / own, std::string("host's ") + own + "\n", 0640);
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(age--));
    }
    ASSERT_EQ(::chown(logs.c_str(), 0, vhtest::kOtherGid), 0);
    ASSERT_EQ(::chmod(logs.c_str(), 0775), 0);
    ASSERT_EQ(vhtest::asOtherAccount([&] {
                for (const std::string& name : row.planted) {
                  std::ofstream(logs / name) << "planted\n";
                  fs::resize_file(logs / name, std::uint64_t{512} << 20);
                  const timespec times[2] = {{ahead, 0}, {ahead, 0}};
                  if (::utimensat(AT_FDCWD, (logs / name).c_str(), times, 0) != 0) throw std::runtime_error("time");
                }
              }),
              0);
    dir.write("sys/kernel/tracing/trace", "trace text");
    copySystemLogs(dir / "host", into, dir / "sys", kBound);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(into)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, row.copied);
    if (fs::exists(into / "syslog")) EXPECT_EQ(vhtest::readFile(into / "syslog"), "host's syslog\n");
    for (const std::string& name : row.planted) {
      if (!fs::exists(into / name)) continue;
      EXPECT_EQ(fs::file_size(into / name), kBound + std::string(kSectionCutLine).size()) << name;
      EXPECT_TRUE(vhtest::readFile(into / name).ends_with(kSectionCutLine)) << name;
    }
  }
}

TEST(ArchiveSections, JournalFromTheHostRoot) {
  vhtest::TempDir dir;
  EXPECT_EQ(journalCommand(dir.path(), false), std::nullopt);
  dir.write("usr/sbin/journalctl", "");
  dir.write("usr/bin/journalctl", "");
  EXPECT_EQ(journalCommand(dir.path(), false)->command, "'" + (dir / "usr/bin/journalctl").string() + "' -n 200000");
  EXPECT_EQ(journalCommand(dir.path(), true)->command,
            "chroot '" + dir.path().string() + "' '/usr/bin/journalctl' -n 200000");
}

TEST(TarArchive, ListedByTarWithMode0640) {
  vhtest::TempDir dir;
  dir.write("tmp/varnholt_h_1/a.txt", "a");
  dir.write("tmp/varnholt_h_1/sub/b.txt", "b");
  const fs::path archive = dir / "tmp/varnholt_h_1.tgz";
  ASSERT_TRUE(createTarArchive(dir / "tmp", "varnholt_h_1", archive).made);
  EXPECT_EQ(vhtest::fileMode(archive), 0640u);
  std::string listing;
  ASSERT_EQ(agent::runShellCommand(("tar -tzf '" + archive.string() + "' | sort").c_str(), listing), 0);
  EXPECT_EQ(listing, "varnholt_h_1/\nvarnholt_h_1/a.txt\nvarnholt_h_1/sub/\nvarnholt_h_1/sub/b.txt\n");
}

// tar's listing reaches the stream it is given, not the process's standard output;
// a stream whose writes fail loses the listing and nothing else.
TEST(TarArchive, TheListingGoesToItsStreamAndAFailedOneKeepsTheArchive) {
  vhtest::TempDir dir;
  dir.write("tmp/varnholt_h_1/a.txt", "a");
  std::ostringstream listing;
  ASSERT_TRUE(createTarArchive(dir / "tmp", "varnholt_h_1", dir / "tmp/listed.tgz", {.listing = &listing}).made);
  EXPECT_EQ(listing.str(), "varnholt_h_1/\nvarnholt_h_1/a.txt\n");

  std::ostream failing(nullptr);  // every write fails
  const TarResult tar = createTarArchive(dir / "tmp", "varnholt_h_1", dir / "tmp/lost.tgz", {.listing = &failing});
  EXPECT_TRUE(tar.made);
  EXPECT_EQ(tar.status, 0);
  std::string entries;
  ASSERT_EQ(agent::runShellCommand(("tar -tzf '" + (dir / "tmp/lost.tgz").string() + "'").c_str(), entries), 0);
  EXPECT_EQ(entries, "varnholt_h_1/\nvarnholt_h_1/a.txt\n");
}

// An interrupt or a quit from the terminal (to the whole process group) while tar runs
// ends tar, not the tool: the tool sees the signal in the status and removes the
// archive. With a listing the tool has no such shield (its caller holds the signals it
// must). The child starts from the default actions, whatever the test program was
// started with (nohup, a background job ignore SIGINT).
TEST(TarArchive, AnInterruptEndsTarButNotTheTool) {
  for (const int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    vhtest::TempDir dir;
    dir.write("pack/f", "x");
    vhtest::FakePrograms fakes(dir / "bin");
    fakes.add("tar", "kill -" + std::to_string(signal) + " 0\nexit 0\n");
    const vhtest::ScopedEnv path("PATH", fakes.dir().string());
    const auto interrupted = [&](const TarOptions& options) {
      return vhtest::runInChild([&] {
        if (::setpgid(0, 0) != 0) return 2;  // the signal reaches this child and its own only
        const struct rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        sigset_t set;
        sigemptyset(&set);
        for (const int terminal : {SIGINT, SIGQUIT}) {
          ::signal(terminal, SIG_DFL);
          sigaddset(&set, terminal);
        }
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        const TarResult tar = createTarArchive(dir.path(), "pack", dir / "pack.tgz", options);
        for (const int terminal : {SIGINT, SIGQUIT}) {
          struct sigaction after {};
          if (::sigaction(terminal, nullptr, &after) != 0 || after.sa_handler != SIG_DFL) return 3;  // left ignored
        }
        return !tar.made && tar.status == signal && !fs::exists(dir / "pack.tgz") ? 0 : 1;
      });
    };
    EXPECT_EQ(interrupted({}), 0);
    std::ostringstream listing;
    EXPECT_EQ(interrupted({.listing = &listing}), 128 + signal);
  }
}

TEST(TarArchive, FailuresLeaveNoArchive) {
  vhtest::TempDir dir;
  // A missing member: tar exits with 2 and its partial output is removed.
  EXPECT_FALSE(createTarArchive(dir.path(), "missing", dir / "missing.tgz").made);
  EXPECT_FALSE(fs::exists(dir / "missing.tgz"));
  // An existing archive or a planted link is never written through.
  dir.write("here/f", "x");
  const fs::path planted = dir / "here.tgz";
  fs::create_symlink(dir / "victim", planted);
  EXPECT_EQ(createTarArchive(dir.path(), "here", planted).status, -1);  // tar never ran
  EXPECT_FALSE(fs::exists(dir / "victim"));
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST(LogCleanup, UnsafeTreesAndDeletion) {
  vhtest::TempDir dir;
  const fs::path install = dir / "opt/vh";
  fs::create_directories(install / "var/log");
  fs::create_directories(dir / "logs/sub");
  dir.write("logs/sub/a.log", "a");
  dir.write("logs/b.log", "b");
  fs::create_symlink("/", dir / "to-root");
  fs::create_symlink(dir / "opt", dir / "to-parent");
  fs::create_symlink(install, dir / "to-install");
  fs::create_symlink(dir / "logs", dir / "to-logs");
  fs::create_symlink(install / "var/log", dir / "to-inside");
  fs::create_symlink(install / "var/log", install / "var/log-link");  // the installation's own
  EXPECT_TRUE(unsafeLogTree(dir / "to-root", install));
  EXPECT_TRUE(unsafeLogTree(dir / "to-parent", install));
  EXPECT_TRUE(unsafeLogTree(dir / "to-install", install));
  EXPECT_FALSE(unsafeLogTree(dir / "to-logs", install));
  EXPECT_EQ(
      unsafeLogTree(dir / "to-inside", install),
      (dir / "to-inside").string() + " is " + (install / "var/log").string() + ", which is inside the installation");
  EXPECT_FALSE(unsafeLogTree(install / "var/log-link", install));
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(unsafeLogTree(dir / "dangling", install));
  EXPECT_FALSE(unsafeLogTree(install / "var/log", install));
  EXPECT_FALSE(unsafeLogTree(dir / "absent", install));
  EXPECT_FALSE(unsafeLogTree(dir / "opt/vhx", install));

  std::string why;
  HeldLogTree linked, plain;
  ASSERT_TRUE(linked.hold(dir / "to-logs"));
  ASSERT_TRUE(plain.hold(install / "var/log"));
  ASSERT_TRUE(linked.copyTo(dir / "copy"));
  EXPECT_EQ(vhtest::readFile(dir / "copy/sub/a.log"), "a");
  EXPECT_TRUE(linked.remove(why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "to-logs"));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_TRUE(fs::is_empty(dir / "logs"));
  EXPECT_TRUE(plain.remove(why)) << why;
  EXPECT_FALSE(fs::exists(install / "var/log"));
}

// A tree that cannot be removed whole (here deeper than the removal goes) is not
// reported as removed: why names it, so that the run says its logs were kept.
TEST(LogCleanup, ATreeNotRemovedWholeSaysSo) {
  vhtest::TempDir dir;
  fs::path deepest = dir / "logs";
  for (int i = 0; i < 300; ++i) deepest /= "d";
  fs::create_directories(deepest);
  std::ofstream(deepest / "a.log") << "a";
  HeldLogTree tree;
  ASSERT_TRUE(tree.hold(dir / "logs"));
  std::string why;
  EXPECT_FALSE(tree.remove(why));
  EXPECT_EQ(why.rfind((dir / "logs").string() + " was not removed whole", 0), 0u) << why;
}

// The tree is judged where what was held now is: another account that moves its held
// log folder into the installation (into a log folder its component owns) and puts a
// fresh one in its place has the held tree refused, not the fresh one judged.
TEST(LogCleanup, TheHeldTreeIsJudgedNotWhatItsNameNowLeadsTo) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  vhtest::TempDir dir;
  const fs::path install = dir / "opt/vh";
  fs::create_directories(install / "var/log");
  fs::create_directories(dir / "theirs/VHLogging");
  for (const fs::path& folder : {dir.path(), dir / "opt", install, install / "var"})
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  for (const fs::path& folder : {install / "var/log", dir / "theirs", dir / "theirs/VHLogging"})
    ASSERT_EQ(::chown(folder.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path tree = dir / "theirs/VHLogging";
  HeldLogTree held;
  ASSERT_TRUE(held.hold(tree));
  EXPECT_FALSE(held.unsafeFor(install));
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::rename(tree, install / "var/log/moved");
              fs::create_directory(tree);
            }),
            0);
  EXPECT_FALSE(unsafeLogTree(tree, install));  // the fresh folder is safe
  EXPECT_EQ(held.unsafeFor(install),
            tree.string() + " is " + (install / "var/log/moved").string() + ", which is inside the installation");
}

// What the clean-up meets when the tree it copied changed before the deletion: it
// deletes only the tree it copied, through what it held, and refuses any other.
TEST(LogCleanup, ATreeChangedAfterItsCopyIsNeverWhatIsDeleted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  struct Case {
    const char* name;
    bool throughLink;  // the tree is a root-owned link to a folder of another account's
    std::function<void(const fs::path& theirs, const fs::path& rootOnly)> change;
    bool removed;     // the held tree's entries are gone
    std::string why;  // the refusal, "" when it deleted
  } cases[] = {
      {"unchanged link", true, [](const fs::path&, const fs::path&) {}, true, ""},
      {"unchanged folder", false, [](const fs::path&, const fs::path&) {}, true, ""},
      // The other account swaps its folder for a link to a root-only folder.
      {"linked folder swapped for a link", true,
       [](const fs::path& theirs, const fs::path& rootOnly) {
         fs::rename(theirs, theirs.parent_path() / "aside");
         fs::create_symlink(rootOnly, theirs);
         ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
       },
       false, "is no longer the tree that was copied"},
      {"linked folder swapped for another folder", true,
       [](const fs::path& theirs, const fs::path&) {
         fs::rename(theirs, theirs.parent_path() / "aside");
         fs::create_directory(theirs);
         std::ofstream(theirs / "new.log") << "new";
       },
       false, "is no longer the tree that was copied"},
      {"folder swapped for another folder", false,
       [](const fs::path& theirs, const fs::path&) {
         fs::rename(theirs, theirs.parent_path() / "aside");
         fs::create_directory(theirs);
         std::ofstream(theirs / "new.log") << "new";
       },
       false, "is no longer the tree that was copied"},
      // A folder below the tree exchanged for a link: the link goes, never its target.
      {"folder below swapped for a link", true,
       [](const fs::path& theirs, const fs::path& rootOnly) {
         fs::rename(theirs / "sub", theirs / "sub-aside");
         fs::create_symlink(rootOnly, theirs / "sub");
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir dir;
    const fs::path rootOnly = dir.write("rootonly/secret", "root only\n", 0600).parent_path();
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const fs::path theirs = c.throughLink ? home / "logs" : dir / "install/var/log";
    dir.write((theirs / "sub/a.log").lexically_relative(dir.path()), "a");
    dir.write((theirs / "b.log").lexically_relative(dir.path()), "b");
    if (c.throughLink) {
      ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    const fs::path tree = c.throughLink ? dir / "install/var/log" : theirs;
    if (c.throughLink) {
      fs::create_directories(tree.parent_path());
      fs::create_symlink(theirs, tree);
    }
    HeldLogTree held;
    ASSERT_TRUE(held.hold(tree));
    ASSERT_TRUE(held.copyTo(dir / "copy"));
    c.change(theirs, rootOnly);
    std::string why;
    EXPECT_EQ(held.remove(why), c.removed);
    EXPECT_EQ(why.empty() ? "" : why.substr(tree.string().size() + 1), c.why);
    EXPECT_EQ(vhtest::readFile(rootOnly / "secret"), "root only\n");
    const fs::path copied = fs::exists(theirs.parent_path() / "aside") ? theirs.parent_path() / "aside" : theirs;
    EXPECT_EQ(fs::exists(copied / "b.log"), !c.removed);
    if (fs::exists(theirs / "new.log")) {
      EXPECT_EQ(vhtest::readFile(theirs / "new.log"), "new");
    }
  }
}

// A log tree that is one file: deleted only while its name is still the file that was
// copied (by device and inode) and that file has no other link; otherwise it is left
// with why saying so.
TEST(LogCleanup, ASingleFileTreeIsDeletedOnlyWhileItIsTheCopiedFileWithOneLink) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tree)> before;  // before the hold
    std::function<void(const fs::path& tree)> change;  // between the copy and the deletion
    bool removed;
    std::string why;   // after the tree's path and a blank, "" when it deleted
    std::string left;  // what the tree's name holds afterwards, when not removed
  } cases[] = {
      {"unchanged file", [](const fs::path&) {}, [](const fs::path&) {}, true, "", ""},
      {"file swapped for another file", [](const fs::path&) {},
       [](const fs::path& tree) {
         std::ofstream(tree.parent_path() / "other") << "other\n";
         fs::rename(tree.parent_path() / "other", tree);
       },
       false, "is no longer the tree that was copied", "other\n"},
      {"file with a second link",
       [](const fs::path& tree) { fs::create_hard_link(tree, tree.parent_path() / "linked"); }, [](const fs::path&) {},
       false, "has more than one link", "log\n"},
      {"file given a second link after its copy", [](const fs::path&) {},
       [](const fs::path& tree) { fs::create_hard_link(tree, tree.parent_path() / "linked"); }, false,
       "has more than one link", "log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir dir;
    const fs::path tree = dir.write("logs/vh.log", "log\n");
    c.before(tree);
    HeldLogTree held;
    ASSERT_TRUE(held.hold(tree));
    ASSERT_TRUE(held.copyTo(dir / "copy"));
    EXPECT_EQ(vhtest::readFile(dir / "copy"), "log\n");
    c.change(tree);
    std::string why;
    EXPECT_EQ(held.remove(why), c.removed);
    EXPECT_EQ(why.empty() ? "" : why.substr(tree.string().size() + 1), c.why);
    EXPECT_EQ(fs::exists(fs::symlink_status(tree)), !c.removed);
    if (!c.removed && fs::exists(tree)) {
      EXPECT_EQ(vhtest::readFile(tree), c.left);
    }
    if (fs::exists(dir / "logs/linked")) {
      EXPECT_EQ(vhtest::readFile(dir / "logs/linked"), "log\n");
    }
  }
}

// Distinct bytes at every position, so that a cut in the wrong place shows.
std::string patterned(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

TEST(ProbeFiles, LargeFilesKeepTheirHeadAndTail) {
  constexpr size_t MiB = 1024 * 1024;
  vhtest::TempDir dir;
  struct Case {
    size_t size;
    uint64_t head, tail;
    bool cut;
  } cases[] = {
      {20 * MiB, 8 * MiB, 8 * MiB, true},
      {12 * MiB, 8 * MiB, 8 * MiB, false},
      {8 * MiB, 8 * MiB, 8 * MiB, false},
      {16 * MiB, 8 * MiB, 8 * MiB, false},  // head + tail equals the size: whole, no marker
      {100, 10, 0, true},
      {100, 0, 10, true},
      {0, 8, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes");
    const std::string content = patterned(c.size);
    const fs::path source = dir.write("source", content);
    const fs::path copy = dir / "copy";
    fs::remove(copy);
    ASSERT_TRUE(copyProbeFile(source, copy, c.head, c.tail)) << c.size;
    const std::string expected =
        c.cut ? content.substr(0, c.head) + "\n...\n" + content.substr(c.size - c.tail) : content;
    EXPECT_TRUE(vhtest::readFile(copy) == expected) << c.size << " head " << c.head << " tail " << c.tail;
    EXPECT_EQ(vhtest::fileMode(copy), 0600u);
  }
}

TEST(ProbeFiles, OnlyRegularFilesAreCopied) {
  vhtest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(copyProbeFile(dir / "fifo", dir / "copy", 8, 8));  // returns instead of blocking
  EXPECT_FALSE(copyProbeFile(dir / "missing", dir / "copy", 8, 8));
  EXPECT_FALSE(copyProbeFile(dir.path(), dir / "copy", 8, 8));
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

}  // namespace
}  // namespace velmora::configure
