// What an unprivileged account plants where vhaur looks: a FIFO or link at the files
// it reads by a fixed name, and a cloud client library in a shared working folder.
// Each row runs the real reporter, with the recording stand-in of the library in
// the installation, under a short time limit: it must never block, and a plant counts
// as a missing or damaged file. The gathering asks the metadata address: these tests
// run only in a network namespace with loopback alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "reporter/daemon_store_test_fixture.h"
#include "testing/network_namespace.h"
#include "testing/other_account.h"
#include "testing/qorva_record.h"
#include "testing/race_runs.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// Far above what a run takes on a loaded machine (the large documents under the address
// sanitizer take the longest); what waits for ever or builds gigabytes passes it.
constexpr double kTimeLimitSeconds = 300;
// The most resident memory a run may take: no planted file is ever read whole (a
// sanitizer's run included).
constexpr long kMemoryBoundKiB = 256 * 1024;

class ReporterPlants : public testing::Test {
 public:
  void SetUp() override {
    if (!vhtest::networkIsLoopbackOnly()) GTEST_SKIP() << "needs a network namespace with loopback alone (unshare -n)";
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
    ::chmod(tree_.base().c_str(), 0755);  // the other account reaches the shared folder
    fs::create_directories(shared());
    ::chmod(shared().c_str(), 01777);
    fs::create_directories(tree_.install() / "lib");
    fs::copy_file(vhtest::qorvaStandin(), tree_.install() / "lib/libqorva.so");
    tree_.writeInstall("etc/quorind.json", R"({"log": {"type": "file", "level": "info"},
        "modules": {"edr": {"name": "edr", "installed": true}}})");
    tree_.writeInstall("etc/manifest.json", R"({"version": "8.0.1"})");
    tree_.writeInstall("etc/stelkng/stelkng.jso", R"({"id": {"custid": "customer-7"}})");
    vhtest::writeDaemonStore(
        tree_, R"({"global": {"cloud": {"cloudInstance": "eu"}}, "schema": {"version": 1, "timestamp": 1}})");
  }
  fs::path shared() const { return tree_.base() / "shared"; }
  fs::path install(const std::string& relative) const { return tree_.install() / relative; }
  // Replaces a file of the installation by a FIFO, as a fixed place a plant could take.
  void fifoAt(const fs::path& path) const {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  }
  // The reporter with the event's arguments; peakKiB its peak resident memory.
  vhtest::RunResult run(const std::string& workingDir, const std::vector<std::string>& args, long& peakKiB) const {
    std::vector<std::string> argv = {vhtest::builtProgram("vhaur")};
    argv.insert(argv.end(), args.begin(), args.end());
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.env["QORVA_STANDIN_RECORD"] = (tree_.base() / "calls").string();
    options.env["HOSTIDENT_STANDIN_ID"] = "machine-identity-7";
    options.workingDir = workingDir;
    options.timeoutSeconds = kTimeLimitSeconds;
    return vhtest::runMeasuringMemory(argv, options, peakKiB);
  }
  std::vector<std::string> calls() const { return vhtest::recordedCalls(tree_.base() / "calls"); }
  // A folder of the installation that belongs to the other account, as a module
  // folder belongs to its component's account.
  void giveToOtherAccount(const std::string& relative) const {
    fs::create_directories(install(relative));
    ASSERT_EQ(::chown(install(relative).c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  }
  // The library stand-in, copied by the other account into a folder of its own: its
  // constructor records "load <path>" if it is ever loaded.
  void plantLibrary(const std::string& relative) const {
    const fs::path standin = vhtest::qorvaStandin();
    ASSERT_EQ(vhtest::asOtherAccount([&] { fs::copy_file(standin, install(relative)); }), 0);
  }
  std::string log() const {
    std::ifstream in(install("var/log/vhaur.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  vhtest::InstallTree tree_;
};

struct ReporterPlantCase {
  const char* name;
  std::function<void(ReporterPlants&)> plant;
  bool fromSharedFolder;  // run with the shared folder as the working folder
  int exitCode;
  std::string logged;  // a line the log holds, "" for none; "@I" is the installation
  std::vector<std::string> args = {"-i", "0"};
};

class ReporterPlantRows : public ReporterPlants, public testing::WithParamInterface<ReporterPlantCase> {};

void PrintTo(const ReporterPlantCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ReporterPlantRows, NothingPlantedBlocksOrIsTrusted) {
  const ReporterPlantCase& c = GetParam();
  c.plant(*this);
  long peakKiB = 0;
  const vhtest::RunResult result = run(c.fromSharedFolder ? shared().string() : "", c.args, peakKiB);
  EXPECT_GT(peakKiB, 0) << "no memory figure";
  EXPECT_LT(peakKiB, kMemoryBoundKiB) << "a planted file was read whole";
  EXPECT_EQ(result.signal, 0) << "blocked until killed";
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err << log();
  if (!c.logged.empty()) {
    std::string logged = c.logged;
    if (const size_t at = logged.find("@I"); at != std::string::npos) logged.replace(at, 2, tree_.install().string());
    EXPECT_NE(log().find(logged), std::string::npos) << log();
  }
  // Only the installation's own library is ever loaded: a planted one never runs.
  for (const std::string& call : calls()) {
    if (call.starts_with("load ")) {
      EXPECT_EQ(call, "load " + install("lib/libqorva.so").string());
    }
  }
}

const ReporterPlantCase kCases[] = {
    // With no library in the installation, only the working folder's candidate is left.
    {"cloud_library_fifo_in_a_shared_working_folder",
     [](ReporterPlants& f) {
       fs::remove(f.install("lib/libqorva.so"));
       ASSERT_EQ(vhtest::asOtherAccount([&] {
                   if (::mkfifo((f.shared() / "libqorva.so").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
                 }),
                 0);
     },
     true, 1, "KELVO_MSGSEND: ./libqorva.so skipped: "},
    {"cloud_library_link_in_a_shared_working_folder",
     [](ReporterPlants& f) {
       fs::remove(f.install("lib/libqorva.so"));
       const fs::path standin = vhtest::qorvaStandin();
       ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink(standin, f.shared() / "libqorva.so"); }), 0);
     },
     true, 1, "KELVO_MSGSEND: ./libqorva.so skipped: "},
    // A library of another account's: a setup folder it owns, a link into its module folder.
    {"cloud_library_in_a_setup_folder_of_another_account",
     [](ReporterPlants& f) {
       fs::remove(f.install("lib/libqorva.so"));
       f.giveToOtherAccount("setup");
       f.plantLibrary("setup/libqorva.so");
     },
     false, 1, "KELVO_MSGSEND: @I/setup/libqorva.so skipped: "},
    {"cloud_library_link_into_a_module_folder_of_another_account",
     [](ReporterPlants& f) {
       fs::remove(f.install("lib/libqorva.so"));
       f.giveToOtherAccount("var/lib/modules/edr");
       f.plantLibrary("var/lib/modules/edr/libqorva.so");
       fs::create_symlink(f.install("var/lib/modules/edr/libqorva.so"), f.install("lib/libqorva.so"));
     },
     false, 1, "KELVO_MSGSEND: @I/lib/libqorva.so skipped: "},
    // A sparse terabyte as a module's update file is damaged, never read whole.
    {"crash_event_update_file_sparse_terabyte",
     [](ReporterPlants& f) {
       f.giveToOtherAccount("var/lib/modules/edr");
       const fs::path file = f.install("var/lib/modules/edr/update.jso");
       ASSERT_EQ(vhtest::asOtherAccount([&] {
                   std::ofstream{file};
                   fs::resize_file(file, std::uintmax_t{1} << 40);
                 }),
                 0);
     },
     false,
     1,
     "MAIN: update file \"@I/var/lib/modules/edr/update.jso\" is larger than 67108864 bytes",
     {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3", "1024"}},
    // Files read by a fixed name: a FIFO there is a damaged file, the event still goes.
    {"manifest_fifo", [](ReporterPlants& f) { f.fifoAt(f.install("etc/manifest.json")); }, false, 0, ""},
    {"agent_config_fifo", [](ReporterPlants& f) { f.fifoAt(f.install("etc/stelkng/stelkng.jso")); }, false, 0,
     "KELVO_COMMON: error for config file: "},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReporterPlantRows, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reporter's own log as a link: in a folder only root can write it is an
// administrator's (logs kept elsewhere) and is followed; in one others can write it
// may be a plant and is refused, the lines going to standard output instead.
TEST_F(ReporterPlants, ALogLinkIsFollowedOnlyInARootOnlyFolder) {
  const fs::path logs = install("var/log");
  fs::create_directories(logs);
  const fs::path elsewhere = tree_.dir().write("kept/vhaur.log", "before\n", 0600);
  const struct {
    const char* name;
    mode_t logsMode;
    bool followed;
  } rows[] = {{"root-only folder", 0755, true}, {"folder others can write", 01777, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(elsewhere, std::ios::trunc) << "before\n";
    fs::remove(logs / "vhaur.log");
    ASSERT_EQ(::chmod(logs.c_str(), row.logsMode), 0);
    if (row.followed) {
      fs::create_symlink(elsewhere, logs / "vhaur.log");
    } else {
      ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink(elsewhere, logs / "vhaur.log"); }), 0);
    }
    long peakKiB = 0;
    const vhtest::RunResult result = run("", {"-i", "0"}, peakKiB);
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(fs::is_symlink(logs / "vhaur.log"));
    const std::string kept = vhtest::readFile(elsewhere);
    if (row.followed) {
      EXPECT_TRUE(kept.starts_with("before\n") && kept.size() > 7) << kept;
      EXPECT_EQ(result.out.find("KELVO_"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(kept, "before\n");
      EXPECT_NE(result.out.find("KELVO_"), std::string::npos) << result.out;
    }
  }
}

// The reporter's own log as a FIFO in a root-only folder, or root's link there to a
// FIFO in another root-only folder: no reader will ever come, so the log is refused
// (never waited on) and the lines go to standard output; the event still goes.
TEST_F(ReporterPlants, ALogThatIsAFifoIsNeverWaitedOn) {
  const fs::path logs = install("var/log");
  fs::create_directories(logs);
  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  const fs::path elsewhere = tree_.dir().path() / "kept";
  fs::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((elsewhere / "vhaur.log").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool link;
  } rows[] = {{"FIFO in the log folder", false}, {"link to a FIFO in a root-only folder", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(logs / "vhaur.log");
    if (row.link) {
      fs::create_symlink(elsewhere / "vhaur.log", logs / "vhaur.log");
    } else {
      ASSERT_EQ(::mkfifo((logs / "vhaur.log").c_str(), 0600), 0);
    }
    long peakKiB = 0;
    const auto started = std::chrono::steady_clock::now();
    const vhtest::RunResult result = run("", {"-i", "0"}, peakKiB);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.signal, 0) << "blocked until killed";
    EXPECT_LT(seconds, kTimeLimitSeconds / 2);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("KELVO_"), std::string::npos) << result.out;
    EXPECT_EQ(fs::status(elsewhere / "vhaur.log").type(), fs::file_type::fifo);
  }
}

// An address sanitizer's quarantine holds freed memory back for a while, so its runs
// get a larger bound; the document built whole costs gigabytes there too.
constexpr long kLargeDocumentBoundKiB = vhtest::kAddressSanitized ? 1024 * 1024 : kMemoryBoundKiB;

// A 32 MiB document another account wrote where the reporter reads a few members:
// scanned, never built whole, so the run's memory stays near the text's own size
// (built whole, the empty objects cost gigabytes, the one string several times itself;
// a string longer than any member is damaged before it is copied out of the text).
TEST_F(ReporterPlants, ALargeDocumentCostsMemoryInProportionToWhatIsKept) {
  constexpr size_t kDocumentBytes = size_t{32} << 20;  // built whole, over a gigabyte
  constexpr long kBoundKiB = kLargeDocumentBoundKiB;  // the text (twice where two readers run at once), the program
  std::string objects = "[{}";
  while (objects.size() < kDocumentBytes) objects += ",{}";
  objects += "]";
  const std::string oneString = R"({"pad": ")" + std::string(kDocumentBytes, 'a') + "\"}";
  const std::vector<std::string> crash = {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3", "1024"};
  const struct {
    const char* name;
    const char* folder;  // given to the other account
    const char* file;
    const std::string& text;
    std::vector<std::string> args;
    int exitCode;
    const char* logged;  // "@I" is the installation
  } rows[] = {
      {"update file of empty objects", "var/lib/modules/edr", "update.jso", objects, crash, 1,
       "MAIN: update file \"@I/var/lib/modules/edr/update.jso\" has no version text"},
      {"update file of one string", "var/lib/modules/edr", "update.jso", oneString, crash, 1,
       "MAIN: update file \"@I/var/lib/modules/edr/update.jso\" has a string of more than 1048576 bytes"},
      {"agent configuration of empty objects", "etc/stelkng", "stelkng.jso", objects, {"-i", "0"}, 0, ""},
      {"agent configuration of one string", "etc/stelkng", "stelkng.jso", oneString, {"-i", "0"}, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(install("var/lib/modules"));
    tree_.writeInstall("etc/stelkng/stelkng.jso", R"({"id": {"custid": "customer-7"}})");
    giveToOtherAccount(row.folder);
    const fs::path file = install(row.folder) / row.file;
    fs::remove(file);
    ASSERT_EQ(vhtest::asOtherAccount([&] { std::ofstream(file) << row.text; }), 0);
    long peakKiB = 0;
    const vhtest::RunResult result = run("", row.args, peakKiB);
    EXPECT_EQ(result.signal, 0) << "killed at the time limit";
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err << log();
    EXPECT_GT(peakKiB, 0) << "no memory figure";
    EXPECT_LT(peakKiB, kBoundKiB) << "the document was built whole";
    std::string logged = row.logged;
    if (const size_t at = logged.find("@I"); at != std::string::npos) logged.replace(at, 2, tree_.install().string());
    if (!logged.empty()) {
      EXPECT_NE(log().find(logged), std::string::npos) << log();
    }
    fs::remove(file);
  }
}

}  // namespace
