// The archive action in process, with the service and logging control recorded and a
// PATH that holds only tar and gzip: nothing of the machine is stopped or deleted.
#include "configure/diagnostics/archive/support_archive.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "configure/diagnostics/archive/support_archive_test_fixture.h"
#include "testing/child_process.h"
#include "testing/other_account.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

const char kDone[] = "Done!\n";
const char kFailed[] = "Creating archive failed!\n";

TEST(SupportArchive, ModesAndAnswers) {
  struct Case {
    const char* label;
    bool archiveDefault = false, archiveKeep = false, loggingActive = false;
    std::string input = {};
    std::vector<std::string> calls = {};
    bool logsDeleted = false;
  } cases[] = {
      {.label = "keep", .archiveKeep = true, .loggingActive = true},
      {.label = "default", .archiveDefault = true, .calls = {"stop", "disableLogging", "start"}, .logsDeleted = true},
      {.label = "interactive_yes_yes",
       .loggingActive = true,
       .input = "y\nyes\n",
       .calls = {"loggingActive", "stop", "disableLogging", "start"},
       .logsDeleted = true},
      {.label = "interactive_logging_off_no", .input = "N\n", .calls = {"loggingActive"}},
      {.label = "interactive_no_then_end_of_input",
       .loggingActive = true,
       .input = "NO\n",
       .calls = {"loggingActive", "stop", "start"},
       .logsDeleted = true},
      {.label = "interactive_empty_then_no",
       .loggingActive = true,
       .input = "\nn\n",
       .calls = {"loggingActive", "stop", "disableLogging", "start"}},
  };
  for (const auto& c : cases) {
    ArchiveFixture f;
    f.loggingActive = c.loggingActive;
    const Outcome o = f.run(c.archiveDefault, c.archiveKeep, c.input);
    EXPECT_EQ(o.status, 0) << c.label << o.err;
    EXPECT_EQ(o.calls, c.calls) << c.label;
    EXPECT_TRUE(o.out.ends_with(kDone)) << c.label << o.out;
    EXPECT_TRUE(o.archive) << c.label;
    EXPECT_EQ(fs::exists(f / "install/var/log"), !c.logsDeleted) << c.label;
    EXPECT_EQ(fs::exists(f / "rootVHLogging"), !c.logsDeleted) << c.label;
    EXPECT_EQ(fs::exists(f / "VHLogging"), !c.logsDeleted) << c.label;  // a real folder goes, a link is emptied
    EXPECT_EQ(o.out.find("Stopping services") != std::string::npos, !c.calls.empty() && c.calls.back() == "start")
        << c.label;
  }
}

TEST(SupportArchive, CollectsTheProductFiles) {
  ArchiveFixture f;
  const Outcome o = f.run(false, true);
  for (const char* entry : {"log/quorind.log", "etc/quorind.json", "cache/settings.quorind.enc", "VHLogging/sdk.log",
                            "KTLibLogging/VHLogging/kt.log", "network.txt", "system.txt", "users.txt", "product.txt",
                            "processes.txt", "process-tree.txt", "threads.txt", "iptables-save", "auditd_fallback/",
                            "probesFiles/", "sys_crashes/", "setup/"})
    EXPECT_TRUE(f.has(o.listing, entry)) << entry;
  EXPECT_FALSE(f.has(o.listing, "journal.txt"));  // no journal program below the host root
  const std::string prefix =
      "The archive containing the data collected by the Fieldkit was created at the following location: ";
  EXPECT_NE(o.out.find(prefix + f.install().string() + "/var/tmp/varnholt_"), std::string::npos) << o.out;
}

// What another account plants in the installation's var/tmp and in folders of its own
// (a module's) is copied at most to the file bound, with the cut line, and the
// collection stops at its budget with one line in product.txt naming what it left out;
// the product's own logs are copied whole.
TEST(SupportArchive, PlantedProductFilesStayWithinTheirBoundsAndTheCollectionsBudget) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Row {
    std::string plant;
    std::vector<std::pair<std::string, std::uint64_t>> planted;  // below the installation, sparse
    std::vector<std::pair<std::string, std::uint64_t>> sizes;    // in the archive, below its folder
    std::string leftOut;  // the source product.txt names as left out, if any ("*": some)
    std::string sections;  // what a fake iptables-save prints into its section
  } rows[] = {
      {"a 1 GiB installer in var/tmp/setup", {{"var/tmp/setup/installer", 1024 * kMiB}},
       {{"setup/installer", kMiB + std::string(kSectionCutLine).size()}, {"log/quorind.log", 11}}, "", ""},
      {"module trees past the collection's budget",
       {{"var/crash/a.core", kMiB / 2}, {"var/crash/b.core", kMiB / 2}, {"var/stelkng/c", kMiB}, {"var/stelkng/d", kMiB},
        {"var/tmp/setup/installer.xml", 1}},
       {{"crash/a.core", kMiB / 2}, {"crash/b.core", kMiB / 2}, {"log/quorind.log", 11}, {"VHLogging/sdk.log", 8}},
       "var/stelkng", ""},
      {"sections that fill the collection's budget", {},
       {{"iptables-save", 3 * kMiB}, {"log/quorind.log", 11}, {"VHLogging/sdk.log", 8}}, "*",
       "head -c " + std::to_string(3 * kMiB) + " /dev/zero"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plant);
    ArchiveFixture f;
    f.fileBound = kMiB;
    f.collectionBudget = 2 * kMiB + kMiB / 2;
    f.leftBehindExpected = true;  // the planted var/tmp/setup stays beside the archive
    ASSERT_EQ(::chmod((f / "").c_str(), 0755), 0);
    for (const char* folder : {"var/tmp", "var/crash", "var/stelkng"}) {
      fs::create_directories(f.install() / folder);
      ASSERT_EQ(::chmod((f.install() / folder).c_str(), std::string(folder) == "var/tmp" ? 01777 : 0755), 0);
      if (std::string(folder) != "var/tmp") ASSERT_EQ(::chown((f.install() / folder).c_str(), vhtest::kOtherUid, 0), 0);
    }
    ASSERT_EQ(vhtest::asOtherAccount([&] {
                for (const auto& [name, size] : row.planted) {
                  fs::create_directories((f.install() / name).parent_path());
                  std::ofstream(f.install() / name) << "p";
                  fs::resize_file(f.install() / name, size);
                }
              }),
              0);
    if (!row.sections.empty()) {
      f.linkTools({"head"});
      f.addFake("iptables-save", row.sections);
    }
    const Outcome o = f.run(false, true);
    ASSERT_EQ(o.status, 0) << o.err;
    fs::path archive;
    for (const auto& entry : fs::directory_iterator(f.install() / "var/tmp"))
      if (entry.path().extension() == ".tgz") archive = entry.path();
    ASSERT_FALSE(archive.empty());
    std::string listing, product;
    agent::runShellCommand(("tar -tvzf '" + archive.string() + "'").c_str(), listing);
    agent::runShellCommand(("tar -xzOf '" + archive.string() + "' --wildcards '*/product.txt'").c_str(), product);
    std::uint64_t total = 0;
    std::istringstream lines(listing);
    std::vector<std::pair<std::string, std::uint64_t>> sizes;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string mode, owner, day, time, name;
      std::uint64_t size = 0;
      fields >> mode >> owner >> size >> day >> time;
      std::getline(fields, name);
      total += size;
      sizes.emplace_back(name.substr(name.find('/') + 1), size);
    }
    EXPECT_LE(total, f.collectionBudget + 2 * kMiB) << "beside the budget only the sections" << listing;
    for (const auto& expected : row.sizes) EXPECT_TRUE(std::find(sizes.begin(), sizes.end(), expected) != sizes.end())
        << expected.first << " of " << expected.second << " bytes\n" << listing;
    const std::string line = "-------- left out: " + (f.install() / row.leftOut).string() +
                             " and the product files after it: the collection passed its budget of 2621440 bytes "
                             "--------\n";
    if (row.leftOut.empty()) {
      EXPECT_EQ(product.find("-------- left out:"), std::string::npos) << product;
    } else if (row.leftOut == "*") {
      EXPECT_NE(product.find("-------- left out: " + f.install().string()), std::string::npos) << product;
      EXPECT_TRUE(product.ends_with(" and the product files after it: the collection passed its budget of 2621440 "
                                    "bytes --------\n"))
          << product;
      EXPECT_FALSE(f.has(o.listing, "etc/quorind.json")) << "after the budget was reached";
    } else {
      EXPECT_TRUE(product.ends_with(line)) << product;
      EXPECT_FALSE(f.has(o.listing, "setup/installer.xml")) << "after the budget was reached";
    }
  }
}

// The archive ends though `df -a` blocks (on a dead network mount; here on a FIFO
// nobody writes), and no command reads the tool's terminal (under the interrupt guard a
// child that did would be stopped in its own group): df is cut at the limit with its
// line, free reads nothing, and the rest of the archive is made.
TEST(SupportArchive, EveryCommandEndsWithinItsTimeLimitAndNoneReadsTheTerminal) {
  ArchiveFixture f;
  f.commandTimeLimit = std::chrono::seconds(20);  // far above what any other command of the fixture takes, loaded or emulated
  const fs::path mount = f / "dead mount";
  ASSERT_EQ(::mkfifo(mount.c_str(), 0600), 0);
  f.addFake("df", "read -r line < '" + mount.string() + "'; echo \"df: $line\"");
  f.addFake("free", "if read -r line; then echo \"read: $line\"; else echo 'no input'; fi");

  const int status = vhtest::runInChild(
      [&] {
        vhtest::holdStandardInput("from the terminal\n");
        return f.run(false, true).status;
      },
      120);
  ASSERT_EQ(status, 0) << "-1: the archive did not end";
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(f.install() / "var/tmp")) archives.push_back(entry.path());
  ASSERT_EQ(archives.size(), 1u);
  std::string system, listing;
  agent::runShellCommand(("tar -xzOf '" + archives[0].string() + "' --wildcards '*/system.txt'").c_str(), system);
  EXPECT_NE(system.find("-------- Memory info --------\nno input\n"), std::string::npos) << system;
  EXPECT_NE(system.find("-------- All system mounts from df tool ---------\ndf -a: cut after 20 s\n"), std::string::npos)
      << system;
  agent::runShellCommand(("tar -tzf '" + archives[0].string() + "'").c_str(), listing);
  for (const char* entry : {"/users.txt\n", "/processes.txt\n", "/threads.txt\n", "/sys_crashes/\n", "/setup/\n"})
    EXPECT_NE(listing.find(entry), std::string::npos) << entry;
}

// A dropped session (or Ctrl-C, or SIGTERM) during the stop does not end the run
// there: the stop completes, the service is started again, nothing further is done
// (no logging switched off, no copies), and the run ends with 128 + the signal.
TEST(SupportArchive, AnInterruptDuringTheStopStartsTheServiceAndEndsTheRun) {
  ArchiveFixture f;
  std::vector<std::string> calls;
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  ArchiveEnvironment env = f.environment(in, out, err, o);
  env.services.stop = [&] {
    calls.push_back("stop");
    ::kill(::getpid(), SIGHUP);  // delivered here: the run goes on to its end
    calls.push_back("stop returned");
    return 0;
  };
  env.services.disableLogging = [&] { calls.push_back("disable logging"); };
  env.services.start = [&] {
    calls.push_back("start");
    return 0;
  };
  EXPECT_EQ(createSupportArchive(true, false, env), 129);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "stop returned", "start"}));
  EXPECT_EQ(out.str().find("Delivering product information"), std::string::npos) << out.str();
  EXPECT_TRUE(err.str().ends_with("interrupted by SIGHUP: the collection folder was removed, nothing was kept\n"))
      << err.str();
  EXPECT_TRUE(fs::exists(f / "install/var/log/quorind.log"));
  for (const auto& entry : fs::directory_iterator(f / "install/var/tmp"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST(SupportArchive, FailedStopLeavesLogsAndLoggingButStillStarts) {
  ArchiveFixture f;
  f.stopStatus = 5;
  const Outcome o = f.run(true, false);
  EXPECT_EQ(o.calls, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(o.status, 0);  // the start's status replaces the stop's
  EXPECT_TRUE(o.out.ends_with(kDone));
  EXPECT_NE(o.err.find("failed to stop services\n"), std::string::npos);
  EXPECT_NE(o.err.find("logging and log files are left as they are"), std::string::npos);
  EXPECT_TRUE(fs::exists(f / "install/var/log/quorind.log"));
}

TEST(SupportArchive, FailedStartEndsWith1627) {
  ArchiveFixture f;
  f.startStatus = 3;
  const Outcome o = f.run(true, false);
  EXPECT_EQ(o.status, 1627);
  EXPECT_NE(o.err.find("failed to start services\n"), std::string::npos);
  EXPECT_EQ(o.out.find(kDone), std::string::npos);
  EXPECT_EQ(o.out.find(kFailed), std::string::npos);  // returned at once
}

// A failure after the stop starts the service first and leaves no collection behind.
// Logging that cannot be switched off (the daemon configuration missing) skips the
// log deletion with a word.
TEST(SupportArchive, ExceptionAfterTheStopStartsTheServiceFirst) {
  ArchiveFixture f;
  f.throwOnDisable = true;
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_THROW(createSupportArchive(true, false, f.environment(in, out, err, o)), std::runtime_error);
  EXPECT_EQ(o.calls, (std::vector<std::string>{"stop", "disableLogging", "start"}));
  for (const auto& entry : fs::directory_iterator(f.install() / "var/tmp")) EXPECT_EQ(entry.path().extension(), ".tgz");
  EXPECT_TRUE(err.str().ends_with("log files not deleted: switching logging off failed\n")) << err.str();
  EXPECT_TRUE(fs::exists(f / "install/var/log/quorind.log"));
  EXPECT_TRUE(fs::exists(f / "VHLogging/sdk.log"));
}

// However the run unwinds with the service stopped (an interrupt, an exception), the
// service is started while the collection folder is still there, and a start that
// fails then says so; the collection folder goes after it.
TEST(SupportArchive, AnUnwindingRunStartsTheServiceBeforeRemovingTheFolderAndSaysWhenTheStartFails) {
  struct Case {
    const char* label;
    bool interrupt;  // SIGTERM during the stop, else an exception switching logging off
    int startStatus;
    bool startThrows;
  } cases[] = {
      {"interrupt, start succeeds", true, 0, false},
      {"interrupt, start fails", true, 3, false},
      {"interrupt, start throws", true, 0, true},
      {"exception, start fails", false, 3, false},
      {"exception, start throws", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveFixture f;
    f.throwOnDisable = !c.interrupt;
    Outcome o;
    std::istringstream in;
    std::ostringstream out, err;
    ArchiveEnvironment env = f.environment(in, out, err, o);
    if (c.interrupt)
      env.services.stop = [] {
        ::kill(::getpid(), SIGTERM);  // held until the stop returns
        return 0;
      };
    bool folderAtStart = false;
    env.services.start = [&] {
      for (const auto& entry : fs::directory_iterator(f.install() / "var/tmp"))
        folderAtStart = folderAtStart || entry.is_directory();
      if (c.startThrows) throw std::runtime_error("the service manager is gone");
      return c.startStatus;
    };
    std::optional<int> status;
    try {
      status = createSupportArchive(true, false, env);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(status.has_value(), c.interrupt);
    if (c.interrupt) EXPECT_EQ(*status, 128 + SIGTERM);
    // An exception from switching logging off comes after the folder's own removal.
    if (c.interrupt) EXPECT_TRUE(folderAtStart);
    const bool startFailed = c.startStatus != 0 || c.startThrows;
    EXPECT_EQ(err.str().find("failed to start services\n") != std::string::npos, startFailed) << err.str();
    if (c.startThrows) EXPECT_NE(err.str().find("the service manager is gone\n"), std::string::npos) << err.str();
    if (c.interrupt)
      EXPECT_TRUE(err.str().ends_with("interrupted by SIGTERM: the collection folder was removed, nothing was kept\n"))
          << err.str();
    for (const auto& entry : fs::directory_iterator(f.install() / "var/tmp"))
      EXPECT_FALSE(entry.is_directory()) << "left behind: " << entry.path();
  }
}

TEST(SupportArchive, FailedTarIsAFailureAndDeletesNothing) {
  ArchiveFixture f;
  fs::remove(f / "bin/gzip");  // tar cannot compress: it exits non-zero
  const Outcome o = f.run(true, false);
  EXPECT_EQ(o.status, 1627);
  EXPECT_FALSE(o.archive);
  EXPECT_NE(o.out.find("ERROR creating data archive\n"), std::string::npos);
  EXPECT_TRUE(o.out.ends_with(kFailed));
  EXPECT_EQ(o.calls, (std::vector<std::string>{"stop", "disableLogging", "start"}));
  EXPECT_TRUE(fs::exists(f / "install/var/log/quorind.log"));
  EXPECT_TRUE(fs::exists(f / "VHLogging/sdk.log"));
  EXPECT_NE(o.err.find("log files kept: " + (f / "install/var/log").string()), std::string::npos) << o.err;
}

// A /VHLogging leading to "/", into the installation or to a folder holding it is
// neither copied nor emptied: emptying the installation's var/tmp would delete the
// archive just made.
TEST(SupportArchive, LoggingLinkToTheRootOrTheInstallationIsSkipped) {
  for (const char* target : {"/", ".", "install", "install/var/tmp", "install/etc"}) {
    ArchiveFixture f;
    fs::remove_all(f / "VHLogging");
    const fs::path to = target[0] == '/' ? fs::path(target) : f / target;
    fs::create_symlink(to, f / "VHLogging");
    const Outcome o = f.run(true, false);
    EXPECT_EQ(o.status, 0) << target << o.err;
    EXPECT_TRUE(o.out.ends_with(kDone)) << target << o.out;
    EXPECT_TRUE(o.archive) << target;
    EXPECT_FALSE(f.has(o.listing, "VHLogging/")) << target;
    EXPECT_NE(o.err.find("skipping " + (f / "VHLogging").string() + ": "), std::string::npos) << target << o.err;
    EXPECT_EQ(o.err.find("not archived whole"), std::string::npos) << target << o.err;
    EXPECT_TRUE(fs::exists(f / "install/etc/quorind.json")) << target;  // the installation was not emptied
    EXPECT_TRUE(fs::is_symlink(f / "VHLogging")) << target;
    EXPECT_FALSE(fs::exists(f / "install/var/log")) << target;
  }
}

// A dangling /VHLogging holds no logs: nothing to copy, nothing to report.
TEST(SupportArchive, DanglingLoggingLinkIsSkippedQuietly) {
  ArchiveFixture f;
  fs::remove_all(f / "VHLogging");
  fs::create_symlink(f / "nowhere", f / "VHLogging");
  const Outcome o = f.run(true, false);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with(kDone)) << o.out;
  EXPECT_EQ(o.err.find("not archived whole"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("VHLogging"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::is_symlink(f / "VHLogging"));
  EXPECT_FALSE(fs::exists(f / "nowhere"));
  EXPECT_FALSE(fs::exists(f / "install/var/log"));
}

// tar succeeds with what was copied, but a log tree whose copy broke off is not
// deleted: here a file in a folder of another account's has a second link, which the
// copy refuses.
TEST(SupportArchive, LogsWhoseCopyIsIncompleteAreKeptThoughTarSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  ArchiveFixture f;
  const fs::path deep = f / "install/var/log/theirs";
  fs::create_directories(deep);
  std::ofstream(deep / "x.log") << "deep";
  fs::create_hard_link(deep / "x.log", deep / "y.log");
  ASSERT_EQ(::chown(deep.c_str(), 65534, 65534), 0);
  const Outcome o = f.run(true, false);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.archive);
  EXPECT_TRUE(o.out.ends_with(kDone)) << o.out;
  EXPECT_TRUE(fs::exists(deep / "x.log"));
  EXPECT_TRUE(fs::exists(f / "install/var/log/quorind.log"));
  EXPECT_NE(o.err.find("log files kept: " + (f / "install/var/log").string() + " was not archived whole\n"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(f / "VHLogging/sdk.log"));  // whole copies are still deleted
}

// A collection folder that cannot be removed whole (a log tree copied deeper than the
// removal goes) is collected data left in var/tmp: the run says so, its result as the
// archive made it.
TEST(SupportArchive, ACollectionFolderLeftBehindIsSaid) {
  ArchiveFixture f;
  fs::path deepest = f / "install/var/log/deep";
  for (int i = 0; i < 300; ++i) deepest /= "d";
  fs::create_directories(deepest);
  std::ofstream(deepest / "x.log") << "deep";
  f.leftBehindExpected = true;
  const Outcome o = f.run(false, true);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.archive);
  EXPECT_NE(o.err.find("failed to remove the collection folder " + (f / "install/var/tmp").string() + "/"),
            std::string::npos)
      << o.err;
}

TEST(SupportArchive, LoggingLinkIsEmptiedAndKept) {
  ArchiveFixture f;
  fs::remove_all(f / "VHLogging");
  f.install();
  fs::create_directories(f / "elsewhere/sub");
  std::ofstream(f / "elsewhere/sub/x.log") << "x";
  fs::create_symlink(f / "elsewhere", f / "VHLogging");
  const Outcome o = f.run(true, false);
  EXPECT_TRUE(f.has(o.listing, "VHLogging/sub/x.log"));
  EXPECT_TRUE(fs::is_symlink(f / "VHLogging"));
  EXPECT_TRUE(fs::is_empty(f / "elsewhere"));
}

// Makes the folders on the way to folder searchable by the other account, and gives
// it folder.
void giveAway(const fs::path& top, const fs::path& folder) {
  for (fs::path up = folder.parent_path(); up.native().size() >= top.native().size(); up = up.parent_path())
    fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(::chown(folder.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
}

// The archive is created, filled and looked at in the folder the collection folder
// was made in, though another account swaps that folder's name for its link to a
// root-owned folder while the services are stopped.
TEST(SupportArchive, TheArchiveStaysInTheHeldFolderWhenItsNameIsSwapped) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ArchiveFixture f;
  const fs::path var = f / "install/var", victim = f / "victim";
  fs::create_directories(victim);
  giveAway(f.install().parent_path(), var);
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  ArchiveEnvironment env = f.environment(in, out, err, o);
  int swapped = -1;
  env.services.stop = [&] {
    swapped = vhtest::asOtherAccount([&] {
      fs::rename(var / "tmp", var / "tmp.old");
      fs::create_symlink(victim, var / "tmp");
    });
    return 0;
  };
  const int status = createSupportArchive(true, false, env);
  ASSERT_EQ(swapped, 0);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_TRUE(out.str().ends_with(kDone)) << out.str();
  EXPECT_TRUE(fs::is_empty(victim));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(var / "tmp.old")) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].extension(), ".tgz");
  std::string listing;
  agent::runShellCommand(("tar -tzf '" + left[0].string() + "'").c_str(), listing);
  EXPECT_NE(listing.find("/log/quorind.log\n"), std::string::npos) << listing;
}

// The working folder is made by mkdirat in the folders the path walk reached: never
// through another account's link above it, where a by-path creation would make a
// folder wherever that link leads.
TEST(SupportArchive, TheWorkingFolderIsNeverMadeThroughAnotherAccountsLink) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ArchiveFixture f;
  const fs::path victim = f / "victim";
  fs::create_directories(victim);
  fs::remove_all(f.install() / "var");
  giveAway(f.install().parent_path(), f.install());
  ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink(victim, f.install() / "var"); }), 0);
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  const int status = createSupportArchive(false, true, f.environment(in, out, err, o));
  EXPECT_NE(status, 0);
  EXPECT_TRUE(err.str().starts_with("failed to create directory " + (f.install() / "var/tmp/").string())) << err.str();
  EXPECT_TRUE(err.str().ends_with(": Too many levels of symbolic links\n")) << err.str();
  EXPECT_EQ(out.str(), "Creating archive failed!\n");
  EXPECT_TRUE(fs::is_empty(victim));
}

TEST(SupportArchive, RefusedBeforeAnythingIsCollected) {
  ArchiveFixture f;
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  ArchiveEnvironment env = f.environment(in, out, err, o);
  env.installDir = "/";
  EXPECT_EQ(createSupportArchive(true, false, env), 1627);
  EXPECT_EQ(err.str(), "refusing to create the support archive: the installation directory is \"/\"\n");
  EXPECT_TRUE(o.calls.empty());

  // A planted link where the collection folder goes.
  fs::create_directories(f.install() / "var");
  fs::create_symlink(f / "elsewhere", f.install() / "var/tmp");
  std::ostringstream out2, err2;
  env = f.environment(in, out2, err2, o);
  EXPECT_EQ(createSupportArchive(true, false, env), 1627);
  EXPECT_TRUE(err2.str().starts_with("failed to create directory " + f.install().string() + "/var/tmp/varnholt_"));
  EXPECT_EQ(out2.str(), kFailed);
  EXPECT_TRUE(o.calls.empty());
}

}  // namespace
}  // namespace velmora::configure
