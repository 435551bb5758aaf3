// The archive action in process, with the service and logging control recorded and a
// PATH that holds only tar and gzip: nothing of the machine is stopped or deleted.
#include "configure/diagnostics/support_archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "agent/host/shell_command.h"
#include "testing/fake_programs.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

// Holds what one run of createSupportArchive left: its status (-1 until set), the captured
// streams, the service callbacks in call order, and any archive found in install/var/tmp.
struct Outcome {
  int status = -1;
  std::string out, err;
  std::vector<std::string> calls;   // stop, start, loggingActive, disableLogging
  std::vector<std::string> listing;  // tar -tzf of the archive, without the folder name
  bool archive = false;
};

// Builds a temporary installation, host, crash and logging tree, with PATH limited to a bin folder
// of links to the real tar and gzip. The public fields set the service callbacks' results.
class ArchiveFixture {
 public:
  // fakes_ takes dir_ / "bin" while it is being constructed; this works because dir_ is declared
  // first and so is built first.
  ArchiveFixture() : fakes_(dir_ / "bin") {
    fakes_.linkReal("tar");
    fakes_.linkReal("gzip");
    path_.emplace("PATH", (dir_ / "bin").string());
    dir_.write("install/var/log/quorind.log", "daemon log\n");
    dir_.write("install/etc/quorind.json", "{}\n");
    dir_.write("install/var/cache/settings.quorind.enc", std::string("\x01\x02\x00\xff", 4));
    dir_.write("VHLogging/sdk.log", "sdk log\n");
    dir_.write("rootVHLogging/kt.log", "kt log\n");
    // The host root stays empty, so no journal program is found below it, as
    // CollectsTheProductFiles expects.
    fs::create_directories(dir_ / "host/var/log");
    fs::create_directories(dir_ / "crash/proc/sys/kernel");
  }
  fs::path operator/(const std::string& p) const { return dir_ / p; }
  fs::path install() const { return dir_ / "install"; }

  int stopStatus = 0, startStatus = 0;
  bool loggingActive = false, throwOnDisable = false;

  // Each callback records its name in o.calls and returns the fixture's current field, so fields
  // set after this call still apply. o and the three streams are held by reference and must
  // outlive the returned environment.
  ArchiveEnvironment environment(std::istream& in, std::ostream& out, std::ostream& err, Outcome& o) {
    ArchiveEnvironment env;
    env.installDir = install().string();
    env.hostRoot = dir_ / "host";
    env.hostRootIsMounted = true;
    env.crashRoot = dir_ / "crash";
    env.vhLogging = dir_ / "VHLogging";
    env.rootVhLogging = dir_ / "rootVHLogging";
    env.startWait = std::chrono::milliseconds(0);
    env.in = &in;
    env.out = &out;
    env.err = &err;
    env.services.stop = [this, &o] { o.calls.push_back("stop"); return stopStatus; };
    env.services.start = [this, &o] { o.calls.push_back("start"); return startStatus; };
    env.services.loggingActive = [this, &o] { o.calls.push_back("loggingActive"); return loggingActive; };
    env.services.disableLogging = [this, &o] {
      o.calls.push_back("disableLogging");
      if (throwOnDisable) throw std::runtime_error("failed to load the configuration file");
    };
    return env;
  }

  // Runs the action, then inspects install/var/tmp. Any entry that is not a .tgz fails the test as
  // left behind, and each archive's entries are listed with everything up to the first slash
  // removed.
  Outcome run(bool archiveDefault, bool archiveKeep, const std::string& input = "") {
    Outcome o;
    std::istringstream in(input);
    std::ostringstream out, err;
    o.status = createSupportArchive(archiveDefault, archiveKeep, environment(in, out, err, o));
    o.out = out.str();
    o.err = err.str();
    for (const auto& entry : fs::directory_iterator(install() / "var/tmp")) {
      EXPECT_EQ(entry.path().extension(), ".tgz") << "left behind: " << entry.path();
      if (entry.path().extension() != ".tgz") continue;
      o.archive = true;
      std::string text;
      agent::runShellCommand(("tar -tzf '" + entry.path().string() + "'").c_str(), text);
      std::istringstream lines(text);
      // For example, the entry "top/setup/" becomes "setup/".
      for (std::string line; std::getline(lines, line);) o.listing.push_back(line.substr(line.find('/') + 1));
    }
    return o;
  }

  bool has(const std::vector<std::string>& listing, const std::string& entry) const {
    return std::find(listing.begin(), listing.end(), entry) != listing.end();
  }

 private:
  vhtest::TempDir dir_;
  vhtest::FakePrograms fakes_;
  // path_ is optional so that PATH is replaced only once the fake bin folder exists; members are
  // destroyed in reverse order, path_ first.
  std::optional<vhtest::ScopedEnv> path_;
};

const char kDone[] = "Done!\n";
const char kFailed[] = "Creating archive failed!\n";

// Each row gives the mode flags, the typed answers, the service calls expected in order, and
// whether the log folders are deleted.
TEST(SupportArchive, ModesAndAnswers) {
  struct Case {
    const char* label;
    bool archiveDefault, archiveKeep, loggingActive;
    std::string input;
    std::vector<std::string> calls;
    bool logsDeleted;
  } cases[] = {
      {"keep", false, true, true, "", {}, false},
      {"default", true, false, false, "", {"stop", "disableLogging", "start"}, true},
      {"interactive_yes_yes", false, false, true, "y\nyes\n", {"loggingActive", "stop", "disableLogging", "start"}, true},
      {"interactive_logging_off_no", false, false, false, "N\n", {"loggingActive"}, false},
      {"interactive_no_then_end_of_input", false, false, true, "NO\n", {"loggingActive", "stop", "start"}, true},
      {"interactive_empty_then_no", false, false, true, "\nn\n", {"loggingActive", "stop", "disableLogging", "start"}, false},
  };
  // Keep mode calls nothing, and default mode stops, disables logging and starts without asking.
  // "NO" followed by end of input skips disableLogging yet deletes the logs. An empty line
  // followed by "n" still disables logging but keeps the logs.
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
    // "Stopping services" is printed exactly when the run ended by starting the service.
    EXPECT_EQ(o.out.find("Stopping services") != std::string::npos, !c.calls.empty() && c.calls.back() == "start") << c.label;
  }
}

// Keep mode, with no service calls, still collects the product files, the text reports and the
// folders listed here.
TEST(SupportArchive, CollectsTheProductFiles) {
  ArchiveFixture f;
  const Outcome o = f.run(false, true);
  for (const char* entry : {"log/quorind.log", "etc/quorind.json", "cache/settings.quorind.enc", "VHLogging/sdk.log",
                            "KTLibLogging/VHLogging/kt.log", "network.txt", "system.txt", "users.txt", "product.txt",
                            "processes.txt", "process-tree.txt", "threads.txt", "iptables-save", "auditd_fallback/",
                            "probesFiles/", "sys_crashes/", "setup/"})
    EXPECT_TRUE(f.has(o.listing, entry)) << entry;
  EXPECT_FALSE(f.has(o.listing, "journal.txt"));  // no journal program below the host root
  const std::string prefix = "The archive containing the data collected by the Fieldkit was created at the following location: ";
  // The printed location must name the collection folder under install/var/tmp.
  EXPECT_NE(o.out.find(prefix + f.install().string() + "/var/tmp/varnholt_"), std::string::npos) << o.out;
}

// A stop status of 5 skips disableLogging and any deletion but still calls start, whose status 0
// becomes the result.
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

// A start status of 3 makes the result 1627, and the action returns before printing either final
// message.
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
TEST(SupportArchive, ExceptionAfterTheStopStartsTheServiceFirst) {
  ArchiveFixture f;
  f.throwOnDisable = true;
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  // The exception from disableLogging passes to the caller only after start has been called;
  // afterwards only .tgz entries may remain in install/var/tmp.
  EXPECT_THROW(createSupportArchive(true, false, f.environment(in, out, err, o)), std::runtime_error);
  EXPECT_EQ(o.calls, (std::vector<std::string>{"stop", "disableLogging", "start"}));
  for (const auto& entry : fs::directory_iterator(f.install() / "var/tmp")) EXPECT_EQ(entry.path().extension(), ".tgz");
}

TEST(SupportArchive, FailedTarIsAFailureAndDeletesNothing) {
  ArchiveFixture f;
  // Removing the gzip link leaves tar unable to compress, so the run fails with 1627, no archive,
  // and every log kept.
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

// The logging link points at / or at the temporary folder that holds the installation. Either link
// is skipped with a message; the installation's config survives while its log folder is still
// deleted.
TEST(SupportArchive, LoggingLinkToTheRootOrTheInstallationIsSkipped) {
  for (const char* target : {"/", ""}) {
    ArchiveFixture f;
    fs::remove_all(f / "VHLogging");
    const fs::path to = *target ? fs::path(target) : f / ".";
    fs::create_symlink(to, f / "VHLogging");
    const Outcome o = f.run(true, false);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(f.has(o.listing, "VHLogging/"));
    EXPECT_NE(o.err.find("skipping " + (f / "VHLogging").string()), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(f / "install/etc/quorind.json"));  // the installation was not emptied
    EXPECT_FALSE(fs::exists(f / "install/var/log"));
  }
}

// A link to a folder elsewhere is archived through the link; afterwards the target is emptied
// while the link itself stays.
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

TEST(SupportArchive, RefusedBeforeAnythingIsCollected) {
  ArchiveFixture f;
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  ArchiveEnvironment env = f.environment(in, out, err, o);
  // An installation directory of "/" is refused with this exact message before any service
  // callback runs.
  env.installDir = "/";
  EXPECT_EQ(createSupportArchive(true, false, env), 1627);
  EXPECT_EQ(err.str(), "refusing to create the support archive: the installation directory is \"/\"\n");
  EXPECT_TRUE(o.calls.empty());

  // A planted link where the collection folder goes.
  fs::create_directories(f.install() / "var");
  // The reassignment of env below rebuilds installDir from the fixture, so this failure comes from
  // the link alone. Creating the collection folder fails, only the failure line is printed, and no
  // service is called.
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
