// What an unprivileged account plants where vhconfigure (run as root) reads and
// writes: links, FIFOs and files of its own in the folders it can write. Each row
// runs the real tool under a short time limit and checks the answer, that nothing
// blocked, that the root-only file a link points at is untouched and that the plant
// is still what it was. The rows that reach "/sdk_log.ini" run in the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "configure/logging/logging_editors.h"
#include "testing/fake_service_manager.h"
#include "testing/http_test_support.h"
#include "testing/loopback_server.h"
#include "testing/other_account.h"
#include "testing/process_state.h"
#include "testing/race_runs.h"
#include "testing/racer.h"
#include "testing/sandbox.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// A run that blocks is ended here; far above what any run takes on a loaded machine.
constexpr double kTimeLimitSeconds = 120;
// The status of a run that did not do what it was asked.
constexpr int kFailedStatus = 1;
const std::string kSecret = R"({"log": {"level": "info"}, "token": "root only"})";
const std::string kRootQzr = "root's own qzr.ini\n";
// The most resident memory a run that must read nothing whole may take (a sanitizer's
// run included).
constexpr long kMemoryBoundKiB = 256 * 1024;

// Where the plants go: "@S" is a shared folder like /tmp (root's, 01777), "@I" the
// installation, "@U" the loopback server's URL; rows name paths with them.
class PlantedFiles : public testing::Test {
 public:
  void SetUp() override {
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
    ::chmod(tree_.base().c_str(), 0755);  // the other account reaches its folders
    ::chmod(tree_.install().c_str(), 0755);
    fs::create_directories(shared());
    ::chmod(shared().c_str(), 01777);
    secret_ = tree_.dir().write("secret", kSecret, 0600);
    // A folder of root's alone, with files a link or hard link could lead to.
    tree_.dir().write("rootonly/v1", kSecret, 0600);
    tree_.dir().write("rootonly/qzr.ini", kRootQzr, 0600);
    ::chmod(rootOnly().c_str(), 0700);
    tree_.writeInstall("etc/quorind.json", R"({"log": {"level": "info"}})");
    vhtest::addServiceManager(fakes_, "systemctl");
  }
  fs::path shared() const { return tree_.base() / "shared"; }
  fs::path rootOnly() const { return tree_.base() / "rootonly"; }

  std::string expand(std::string text) const {
    const std::pair<std::string, std::string> names[] = {{"@S", shared().string()},
                                                         {"@I", tree_.install().string()},
                                                         {"@U", url_},
                                                         {"@R", rootOnly().string()},
                                                         {"@B", tree_.base().string()}};
    for (const auto& [name, value] : names) {
      for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size())
        text.replace(at, 2, value);
    }
    return text;
  }
  // A folder of the installation that belongs to the other account, as a module
  // folder belongs to its component's account.
  void giveToOtherAccount(const std::string& folder) const {
    const fs::path path = expand(folder);
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  }
  void asOther(const std::function<void()>& plant) const { ASSERT_EQ(vhtest::asOtherAccount(plant), 0); }
  void plantLink(const std::string& at) const {
    asOther([&] { fs::create_symlink(secret_, expand(at)); });
  }
  void plantFifo(const std::string& at) const {
    asOther([&] {
      if (::mkfifo(expand(at).c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
    });
  }
  void plantFile(const std::string& at) const {
    asOther([&] {
      const int fd = ::open(expand(at).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      const bool written = fd >= 0 && ::write(fd, "planted\n", 8) == 8;
      if (fd >= 0) ::close(fd);
      if (!written) throw std::runtime_error("cannot plant");
    });
  }

  // A sparse file of a terabyte, made by the other account: a whole-file read of it
  // would take hours and more memory than the machine has.
  void plantTerabyte(const std::string& at) const {
    asOther([&] {
      const int fd = ::open(expand(at).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      const bool made = fd >= 0 && ::ftruncate(fd, off_t{1} << 40) == 0;
      if (fd >= 0) ::close(fd);
      if (!made) throw std::runtime_error("cannot plant a sparse file");
    });
  }
  // A hard link to a root-only file in a folder of the other account's. With
  // protected_hardlinks on, that account cannot link a file it cannot write, so root
  // makes the link, as the account could on a host with the knob off.
  void plantHardLink(const std::string& folder, const std::string& at) const {
    giveToOtherAccount(folder);
    ASSERT_EQ(::link((rootOnly() / "v1").c_str(), expand(at).c_str()), 0);
  }
  int raceStoreSaves(int runs, const std::function<void(const std::filesystem::path& cache)>& swap,
                     const std::function<void(const std::filesystem::path& cache, int run)>& check);
  // What the root-only folder holds: every name with its content.
  std::map<std::string, std::string> rootOnlyFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(rootOnly())) {
      files[entry.path().filename().string()] = vhtest::readFile(entry.path());
    }
    return files;
  }

  vhtest::InstallTree tree_;
  vhtest::FakePrograms fakes_{tree_.bin()};
  fs::path secret_;
  std::string url_ = "http://127.0.0.1:9/";
};

struct PlantCase {
  const char* name;
  std::function<void(PlantedFiles&)> plant;
  std::string planted;  // the plant's path, checked to be left as it was ("" for none)
  std::vector<std::string> args;
  int exitCode;
  std::string err;
  bool fixedPlaces = false;  // run in the sandbox
  std::string input = "";
  std::string written = "";  // for a row that must keep working: what the target then holds
  std::string target = "";
  std::string absent = "";                      // a path that must not exist after the run (a planted program's marker)
  std::map<std::string, std::string> env = {};  // set for the run; "@P" is the tree's PATH
  bool memoryBounded = false;                   // its peak memory must stay below kMemoryBoundKiB
};

struct EntryState {
  bool exists = false;
  mode_t type = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  off_t size = 0;
  std::string content;  // of a regular file, unless a planted sparse one too large to read
  bool operator==(const EntryState&) const = default;
};
constexpr off_t kLargestContentCompared = off_t{1} << 20;

EntryState entryState(const fs::path& path) {
  EntryState state;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return state;
  state = {true, st.st_mode & S_IFMT, st.st_ino, st.st_uid, st.st_size, ""};
  if (S_ISREG(st.st_mode) && st.st_size <= kLargestContentCompared) state.content = vhtest::readFile(path);
  return state;
}

class PlantedFileRows : public PlantedFiles, public testing::WithParamInterface<PlantCase> {};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

TEST_P(PlantedFileRows, NothingPlantedIsFollowedOpenedBlockingOrTrusted) {
  const PlantCase& c = GetParam();
  vhtest::LoopbackServer server({.script = velmora::agent::httptest::answerAll(200, "fetched")});
  url_ = server.url("/file");
  c.plant(*this);
  const fs::path planted = expand(c.planted);
  const EntryState before = planted.empty() ? EntryState{} : entryState(planted);

  const std::map<std::string, std::string> rootOnlyBefore = rootOnlyFiles();
  std::vector<std::string> argv = {vhtest::builtProgram("vhconfigure")};
  for (const std::string& arg : c.args) argv.push_back(expand(arg));
  vhtest::RunOptions options;
  options.env = tree_.environment();
  const std::string treePath = options.env["PATH"];
  for (const auto& [name, value] : c.env) {
    std::string text = expand(value);
    if (const size_t at = text.find("@P"); at != std::string::npos) text.replace(at, 2, treePath);
    options.env[name] = text;
  }
  options.input = c.input;
  options.timeoutSeconds = kTimeLimitSeconds;
  vhtest::RunResult result;
  std::optional<vhtest::Sandbox> sandbox;
  if (c.fixedPlaces) {
    if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
    sandbox.emplace();
    sandbox->bind(tree_.bin(), tree_.bin());
    const vhtest::SandboxRun run = sandbox->run(argv, options);
    ASSERT_FALSE(run.refused) << *run.refused;
    result = run.result;
  } else if (c.memoryBounded) {
    long peakKiB = 0;
    result = vhtest::runMeasuringMemory(argv, options, peakKiB);
    EXPECT_GT(peakKiB, 0) << "no memory figure";
    EXPECT_LT(peakKiB, kMemoryBoundKiB) << "the run read a planted file whole";
  } else {
    result = vhtest::run(argv, options);
  }

  EXPECT_EQ(result.signal, 0) << "blocked until killed";
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  EXPECT_EQ(result.err, expand(c.err));
  EXPECT_EQ(vhtest::readFile(secret_), kSecret);
  EXPECT_EQ(rootOnlyFiles(), rootOnlyBefore) << "a root-only file was written, made or removed";
  if (sandbox) {
    EXPECT_EQ(sandbox->written(secret_), std::nullopt) << "the link was written through";
    for (const char* name : {"v1", "qzr.ini", "v3"}) {
      EXPECT_EQ(sandbox->written(rootOnly() / name), std::nullopt) << name << " was written through a link";
    }
    EXPECT_FALSE(sandbox->removed(rootOnly() / "qzr.ini")) << "root's qzr.ini was removed through a link";
  }
  if (!c.absent.empty()) {
    // In the sandbox a file the tree held before is removed in its upper layer only.
    if (sandbox && fs::exists(expand(c.absent))) {
      EXPECT_TRUE(sandbox->removed(expand(c.absent))) << c.absent << " was left";
    } else {
      EXPECT_FALSE(fs::exists(expand(c.absent))) << c.absent << " was made (a planted program ran)";
    }
  }
  if (!planted.empty()) {
    EXPECT_EQ(entryState(planted), before) << "the plant was changed";
  }
  if (!c.target.empty()) {
    // In the sandbox what the run wrote is in its upper layer.
    EXPECT_EQ(
        sandbox ? sandbox->written(expand(c.target)).value_or("(not written)") : vhtest::readFile(expand(c.target)),
        expand(c.written));
  }
}

const std::string kQzrFolder = "@I/var/lib/modules/qzr/qzr_a";
const std::string kAgentFolder = "@I/etc/stelkng";
const std::string kNotFollowed =
    "cannot follow the symbolic link @I/etc/stelkng/stelkng.jso in a folder others can write";
const std::vector<std::string> kFetchInto = {"-f", "@U", "-o"};

std::vector<std::string> fetchInto(const std::string& file) {
  std::vector<std::string> args = kFetchInto;
  args.push_back(file);
  return args;
}

// A qzr_* entry of the component's module folder that links to the root-only folder.
void plantQzrFolderLink(PlantedFiles& f) {
  f.giveToOtherAccount("@I/var/lib/modules/qzr");
  fs::create_directories(f.expand("@I/var/lib/modules/qzr/base"));
  f.asOther([&] { fs::create_symlink(f.rootOnly(), f.expand("@I/var/lib/modules/qzr/qzr_x")); });
}

const PlantCase kCases[] = {
    // Logging control: the component's account owns its module and configuration folders.
    {"qzr_ini_link_in_a_module_folder",
     [](PlantedFiles& f) {
       f.giveToOtherAccount(kQzrFolder);
       fs::create_directories(f.expand("@I/var/lib/modules/qzr/base"));
       f.plantLink(kQzrFolder + "/qzr.ini");
     },
     kQzrFolder + "/qzr.ini",
     {"--enablelogs=extended", "--fromFK"},
     1,
     "failed to open qzr ini file " + kQzrFolder + "/qzr.ini\n",
     true},
    {"agent_config_link_to_a_root_only_file",
     [](PlantedFiles& f) {
       f.giveToOtherAccount(kAgentFolder);
       f.plantLink(kAgentFolder + "/stelkng.jso");
     },
     kAgentFolder + "/stelkng.jso",
     {"--enablelogs", "--fromFK"},
     1,
     "failed to write @I/etc/stelkng/stelkng.jso: " + kNotFollowed + "\n"},
    // Damaged, as a file that is not JSON is: left alone, the action goes on.
    {"agent_config_fifo",
     [](PlantedFiles& f) {
       f.giveToOtherAccount(kAgentFolder);
       f.plantFifo(kAgentFolder + "/stelkng.jso");
     },
     kAgentFolder + "/stelkng.jso",
     {"--enablelogs", "--fromFK"},
     0,
     ""},
    // --logger FILE in a shared folder: only a regular file of the tool's own.
    {"logger_link",
     [](PlantedFiles& f) { f.plantLink("@S/relay.log"); },
     "@S/relay.log",
     {"--logger", "@S/relay.log"},
     1,
     "failed to open log file '@S/relay.log'\n",
     false,
     "relayed\n"},
    {"logger_fifo",
     [](PlantedFiles& f) { f.plantFifo("@S/relay.log"); },
     "@S/relay.log",
     {"--logger", "@S/relay.log"},
     1,
     "failed to open log file '@S/relay.log'\n",
     false,
     "relayed\n"},
    {"logger_file_of_another_account",
     [](PlantedFiles& f) { f.plantFile("@S/relay.log"); },
     "@S/relay.log",
     {"--logger", "@S/relay.log"},
     1,
     "failed to open log file '@S/relay.log'\n",
     false,
     "relayed\n"},
    // -o FILE in a shared folder: no link followed, no FIFO waited on, no file of another account.
    {"output_link", [](PlantedFiles& f) { f.plantLink("@S/out"); }, "@S/out", fetchInto("@S/out"), 1,
     "failed to fetch \"@U\": failed to open output file \"@S/out\"\n"},
    {"output_fifo", [](PlantedFiles& f) { f.plantFifo("@S/out"); }, "@S/out", fetchInto("@S/out"), 1,
     "failed to fetch \"@U\": failed to open output file \"@S/out\"\n"},
    {"output_file_of_another_account", [](PlantedFiles& f) { f.plantFile("@S/out"); }, "@S/out", fetchInto("@S/out"), 1,
     "failed to fetch \"@U\": failed to open output file \"@S/out\"\n"},
    // ... while the targets of today keep working.
    {"output_new_file_in_a_shared_folder", [](PlantedFiles&) {}, "", fetchInto("@S/new"), 0, "", false, "", "fetched",
     "@S/new"},
    {"output_null_device", [](PlantedFiles&) {}, "", fetchInto("/dev/null"), 0, ""},
    {"output_link_in_a_root_only_folder",
     [](PlantedFiles& f) {
       fs::create_directories(f.expand("@I/private"));
       fs::create_symlink(f.expand("@I/private/target"), f.expand("@I/private/out"));
     },
     "", fetchInto("@I/private/out"), 0, "", false, "", "fetched", "@I/private/target"},
    // Files read by a fixed name: a FIFO or a planted link is a damaged file.
    {"state_file_fifo",
     [](PlantedFiles& f) {
       f.giveToOtherAccount("@I/var/cache");
       f.plantFifo("@I/var/cache/.state");
     },
     "@I/var/cache/.state",
     {"-g", "/a"},
     1,
     "cannot read setting \"/a\" (permission denied)\n"},
    {"state_file_link",
     [](PlantedFiles& f) {
       f.giveToOtherAccount("@I/var/cache");
       f.plantLink("@I/var/cache/.state");
     },
     "@I/var/cache/.state",
     {"-g", "/a"},
     1,
     "cannot read setting \"/a\" (permission denied)\n"},
    // A link planted above the last name: a folder link in a shared folder.
    {"output_through_a_planted_folder_link",
     [](PlantedFiles& f) { f.asOther([&] { fs::create_symlink(f.rootOnly(), f.shared() / "sub"); }); }, "@S/sub",
     fetchInto("@S/sub/v1"), 1, "failed to fetch \"@U\": failed to open output file \"@S/sub/v1\"\n"},
    {"logger_through_a_planted_folder_link",
     [](PlantedFiles& f) { f.asOther([&] { fs::create_symlink(f.rootOnly(), f.shared() / "sub"); }); },
     "@S/sub",
     {"--logger", "@S/sub/v3"},
     1,
     "failed to open log file '@S/sub/v3'\n",
     false,
     "relayed\n"},
    // A hard link to a root-only file at the very name.
    {"output_hard_link", [](PlantedFiles& f) { f.plantHardLink("@S/theirs", "@S/theirs/out"); }, "@S/theirs/out",
     fetchInto("@S/theirs/out"), 1, "failed to fetch \"@U\": failed to open output file \"@S/theirs/out\"\n"},
    {"logger_hard_link",
     [](PlantedFiles& f) { f.plantHardLink("@S/theirs", "@S/theirs/out"); },
     "@S/theirs/out",
     {"--logger", "@S/theirs/out"},
     1,
     "failed to open log file '@S/theirs/out'\n",
     false,
     "relayed\n"},
    // Logging control: a qzr_* entry of the component's module folder that links to a
    // root-only folder is no qzr folder; base's qzr.ini is still written and removed.
    {.name = "qzr_folder_link_enabled",
     .plant = plantQzrFolderLink,
     .planted = "@I/var/lib/modules/qzr/qzr_x",
     .args = {"--enablelogs=extended", "--fromFK"},
     .exitCode = 0,
     .err = "",
     .fixedPlaces = true,
     .written = velmora::configure::qzrIniText("@I"),
     .target = "@I/var/lib/modules/qzr/base/qzr.ini"},
    {.name = "qzr_folder_link_disabled",
     .plant =
         [](PlantedFiles& f) {
           plantQzrFolderLink(f);
           f.tree_.dir().write("install/var/lib/modules/qzr/base/qzr.ini", "enabled before\n");
         },
     .planted = "@I/var/lib/modules/qzr/qzr_x",
     .args = {"--disablelogs", "--fromFK"},
     .exitCode = 0,
     .err = "",
     .fixedPlaces = true,
     .absent = "@I/var/lib/modules/qzr/base/qzr.ini"},
    // The migration wrapper reached through a link into a module folder of another
    // account: counted as missing, never loaded (the recorder would write its record).
    {.name = "migration_wrapper_link_into_a_module_folder",
     .plant =
         [](PlantedFiles& f) {
           f.giveToOtherAccount("@I/var/lib/modules/stelk");
           const fs::path recorder = fs::path(VH_BINARY_DIR) / "testlib/libstelkmigration_wrapper.so";
           const fs::path planted = f.expand("@I/var/lib/modules/stelk/libstelkmigration_wrapper.so");
           f.asOther([&] { fs::copy_file(recorder, planted); });
           fs::create_directories(f.expand("@I/lib"));
           fs::create_symlink(planted, f.expand("@I/lib/libstelkmigration_wrapper.so"));
         },
     .planted = "@I/var/lib/modules/stelk/libstelkmigration_wrapper.so",
     .args = {"--stelk-migrate", "--stelk-directory", "/opt/stelk", "--stelk-logs", "/var/log/stelk"},
     .exitCode = 1,
     .err = "dlopen() has failed: libstelkmigration_wrapper.so: cannot open shared object file: No such file or "
            "directory\n",
     .absent = "@B/migrated",
     .env = {{"STELK_MIGRATION_RECORD", "@B/migrated"}}},
    // Whole-file reads: a FIFO is never waited on, a sparse terabyte never read whole.
    {.name = "install_xml_fifo_read",
     .plant = [](PlantedFiles& f) { f.plantFifo("@S/install.xml"); },
     .planted = "@S/install.xml",
     .args = {"-r", "/a", "-I", "@S/install.xml"},
     .exitCode = 1,
     .err = "failed to parse \"@S/install.xml\"\n"},
    {.name = "install_xml_fifo_written",
     .plant = [](PlantedFiles& f) { f.plantFifo("@S/install.xml"); },
     .planted = "@S/install.xml",
     .args = {"-w", "/a/@v=x", "-I", "@S/install.xml"},
     .exitCode = 1,
     .err = "failed to parse \"@S/install.xml\"\n"},
    {.name = "agent_config_sparse_terabyte",
     .plant =
         [](PlantedFiles& f) {
           f.giveToOtherAccount(kAgentFolder);
           f.plantTerabyte(kAgentFolder + "/stelkng.jso");
         },
     .planted = kAgentFolder + "/stelkng.jso",
     .args = {"--enablelogs", "--fromFK"},
     .exitCode = 0,
     .err = "",
     .memoryBounded = true},
    // A folder on PATH that every account can write supplies no program to run.
    {.name = "search_path_folder_anyone_can_write",
     .plant =
         [](PlantedFiles& f) {
           const fs::path folder = f.shared() / "wbin";
           fs::create_directory(folder);
           ::chmod(folder.c_str(), 0777);
           f.asOther([&] {
             std::ofstream(folder / "systemctl") << "#!/bin/sh\necho planted > " << f.expand("@S/ran") << "\n";
             fs::permissions(folder / "systemctl", fs::perms(0755));
           });
         },
     .planted = "@S/wbin/systemctl",
     .args = {"--restart"},
     .exitCode = 0,
     .err = "",
     .absent = "@S/ran",
     .env = {{"PATH", "@S/wbin:@P"}}},
    {.name = "daemon_config_fifo",
     .plant =
         [](PlantedFiles& f) {
           fs::remove(f.expand("@I/etc/quorind.json"));
           ASSERT_EQ(::mkfifo(f.expand("@I/etc/quorind.json").c_str(), 0600), 0);
         },
     .planted = "@I/etc/quorind.json",
     .args = {"--print-modules"},
     .exitCode = 91,
     .err = "parse error at byte 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, PlantedFileRows, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The store's folder var/cache belongs to another account, whose racer calls swap
// again and again while -s saves runs times; after each run check looks at the folder.
// Every run ends by itself, a run that fails says so, and at least one run has a whole
// swap within it. The number of runs that saved.
int PlantedFiles::raceStoreSaves(int runs, const std::function<void(const fs::path& cache)>& swap,
                                 const std::function<void(const fs::path& cache, int run)>& check) {
  const fs::path cache = tree_.install() / "var/cache";
  giveToOtherAccount("@I/var/cache");
  vhtest::RunOptions options;
  options.env = tree_.environment();
  options.timeoutSeconds = kTimeLimitSeconds;
  EXPECT_EQ(vhtest::run({vhtest::builtProgram("vhconfigure"), "-s", "/a=0"}, options).exitCode, 0);

  vhtest::Racer racer([&] { swap(cache); });
  EXPECT_TRUE(racer.started()) << "the racer never ran";
  if (!racer.started()) return 0;
  int saved = 0, met = 0;
  // A loaded machine may let no swap fall within a run: runs go on, four times as many
  // at most, until one has.
  for (int run = 0; run < runs || (met == 0 && run < 4 * runs); ++run) {
    vhtest::RunResult result;
    met += racer.wholeStepsDuring([&] {
      result = vhtest::run({vhtest::builtProgram("vhconfigure"), "-s", "/a=" + std::to_string(run + 1)}, options);
    }) > 0;
    EXPECT_EQ(result.signal, 0) << "run " << run << " blocked until killed";
    if (result.exitCode == 0) {
      ++saved;
      EXPECT_EQ(result.err, "") << "run " << run;
    } else {
      EXPECT_EQ(result.exitCode, kFailedStatus) << "run " << run << ": " << result.err;
      // Refused at the load, or at the save: the replace follows no link in a folder
      // others can write.
      const bool notLoaded = result.err.ends_with(" could not be loaded; it is left unchanged\n");
      const bool linkRefused = result.err.find(" could not be saved: cannot follow the symbolic link ") !=
                                   std::string::npos &&
                               result.err.ends_with(" in a folder others can write\n");
      EXPECT_TRUE(notLoaded || linkRefused) << "run " << run << ": " << result.err;
    }
    check(cache, run);
  }
  EXPECT_EQ(racer.stop(), 0) << "the racer failed";
  EXPECT_GT(met, 0) << "no run had a whole swap within it";
  return saved;
}

constexpr const char* kStoreName = "settings.quorind.enc";

// The racer swaps the store's name for a link to /dev/null and back: the replace never
// takes the mode or owner of what the link points to, so no store is ever wider than 0600.
TEST_F(PlantedFiles, AStoreNameSwappedForALinkNeverWidensTheStore) {
  const int saved = raceStoreSaves(
      vhtest::racingRuns(60),
      [](const fs::path& cache) {
        const fs::path store = cache / kStoreName, aside = cache / "aside";
        const bool moved = ::rename(store.c_str(), aside.c_str()) == 0;
        ::unlink((cache / "swap").c_str());
        if (::symlink("/dev/null", (cache / "swap").c_str()) == 0) ::rename((cache / "swap").c_str(), store.c_str());
        ::usleep(200);
        if (moved) ::rename(aside.c_str(), store.c_str());
        ::usleep(200);
      },
      [](const fs::path& cache, int run) {
        for (const fs::path& path : {cache / kStoreName, cache / "aside"}) {
          struct stat st {};
          if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
          EXPECT_EQ(st.st_mode & 07777, 0600u) << path << " after run " << run;
          EXPECT_EQ(st.st_uid, 0u) << path << " after run " << run;
        }
      });
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null was replaced";
  EXPECT_GT(saved, 0) << "no save raced the swaps";
}

// The racer swaps the store's name for a file of its own, mode 0666, and back: the
// replace keeps no mode from another account's file, so root never writes its store
// (secrets and all) wider than 0600.
TEST_F(PlantedFiles, AStoreNameSwappedForAnotherAccountsWideFileNeverWidensTheStore) {
  const int saved = raceStoreSaves(
      vhtest::racingRuns(40),
      [](const fs::path& cache) {
        const fs::path store = cache / kStoreName, aside = cache / "aside";
        const int fd = ::open((cache / "swap").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
          ::fchmod(fd, 0666);
          ::close(fd);
        }
        const bool moved = ::rename(store.c_str(), aside.c_str()) == 0;
        ::rename((cache / "swap").c_str(), store.c_str());
        ::usleep(200);
        if (moved) ::rename(aside.c_str(), store.c_str());
        ::usleep(200);
      },
      [](const fs::path& cache, int run) {
        // Every file root wrote there is a store: never wider than 0600.
        for (const auto& entry : fs::directory_iterator(cache)) {
          struct stat st {};
          if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) continue;
          EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path() << " after run " << run;
        }
      });
  EXPECT_GT(saved, 0) << "no save raced the swaps";
}

// The component's account owns var/lib/modules/qzr and keeps flipping its base between
// absent and a link to a root-only folder while logging is switched on, run after run:
// a missing folder on the way is a failure, never a write by path, so root's qzr.ini in
// that folder stays and no temporary is left there.
TEST_F(PlantedFiles, AModuleFolderFlippedToALinkNeverLetsTheQzrIniReachARootOnlyFolder) {
  if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
  const int runs = vhtest::racingRuns(60);
  const fs::path modules = tree_.install() / "var/lib/modules/qzr";
  const fs::path base = modules / "base";
  giveToOtherAccount("@I/var/lib/modules/qzr");
  const std::map<std::string, std::string> rootOnlyBefore = rootOnlyFiles();
  vhtest::Sandbox sandbox;
  sandbox.bind(tree_.base(), tree_.base());  // the racer's folder and root's files are the real ones
  vhtest::RunOptions options;
  options.env = tree_.environment();
  options.timeoutSeconds = kTimeLimitSeconds;

  vhtest::Racer racer([&] {
    ::symlink(rootOnly().c_str(), base.c_str());
    ::usleep(100);
    ::unlink(base.c_str());
    ::usleep(100);
  });
  ASSERT_TRUE(racer.started()) << "the racer never ran";
  // Base is never a folder: every run fails at it, and says which file it could not open.
  const std::string failed = "failed to open qzr ini file " + (base / "qzr.ini").string() + "\n";
  int met = 0;
  for (int run = 0; run < runs || (met == 0 && run < 4 * runs); ++run) {  // as in raceStoreSaves
    vhtest::SandboxRun result;
    met += racer.wholeStepsDuring([&] {
      result = sandbox.run({vhtest::builtProgram("vhconfigure"), "--enablelogs=extended", "--fromFK"}, options);
    }) > 0;
    ASSERT_FALSE(result.refused) << *result.refused;
    EXPECT_EQ(result.result.signal, 0) << "run " << run << " blocked until killed";
    EXPECT_EQ(result.result.exitCode, kFailedStatus) << "run " << run << ": " << result.result.err;
    EXPECT_NE(result.result.err.find(failed), std::string::npos) << "run " << run << ": " << result.result.err;
  }
  EXPECT_EQ(racer.stop(), 0) << "the racer failed";
  EXPECT_GT(met, 0) << "no run had the link placed and taken away within it";
  EXPECT_EQ(rootOnlyFiles(), rootOnlyBefore) << "a root-only file was written, made or removed";
  EXPECT_EQ(vhtest::fileMode(rootOnly() / "qzr.ini"), 0600);
}

// Root's own link to its secret, in a sticky folder that root did not make or that
// holds it under a second name: moved by the other account from a folder every
// account can write into its own 01777 folder, or hard-linked into root's sticky
// folder (as a host without protected_hardlinks allows). -o and --logger never write
// through it.
TEST_F(PlantedFiles, RootsLinkInASharedStickyFolderByAnothersHandIsNotFollowed) {
  vhtest::LoopbackServer server({.script = velmora::agent::httptest::answerAll(200, "fetched")});
  const fs::path open = tree_.base() / "open", theirs = tree_.base() / "theirsSticky";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  giveToOtherAccount("@B/theirsSticky");
  ::chmod(theirs.c_str(), 01777);
  const fs::path own = tree_.base() / "own";
  fs::create_directories(own);
  fs::create_symlink(secret_, own / "link");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;  // makes the link at the path
  } cases[] = {
      {"moved into another account's sticky folder",
       [&](const fs::path& at) {
         fs::create_symlink(secret_, open / "rootsLink");
         asOther([&] { fs::rename(open / "rootsLink", at); });
       }},
      {"a second name in root's sticky folder",
       [&](const fs::path& at) {
         ASSERT_EQ(::linkat(AT_FDCWD, (own / "link").c_str(), AT_FDCWD, at.c_str(), 0), 0);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = (n == 0 ? theirs : shared()) / ("out" + std::to_string(n));
    ++n;
    c.plant(out);
    ASSERT_TRUE(fs::is_symlink(out));
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.timeoutSeconds = kTimeLimitSeconds;
    const vhtest::RunResult fetched =
        vhtest::run({vhtest::builtProgram("vhconfigure"), "-f", server.url("/file"), "-o", out.string()}, options);
    EXPECT_EQ(fetched.exitCode, 1) << fetched.err;
    EXPECT_EQ(fetched.err,
              "failed to fetch \"" + server.url("/file") + "\": failed to open output file \"" + out.string() + "\"\n");
    options.input = "relayed\n";
    const vhtest::RunResult logged = vhtest::run({vhtest::builtProgram("vhconfigure"), "--logger", out.string()}, options);
    EXPECT_EQ(logged.exitCode, 1) << logged.err;
    EXPECT_EQ(vhtest::readFile(secret_), kSecret);
    EXPECT_TRUE(fs::is_symlink(out));
  }
}

// The names of a relay log's folder with their contents (a sparse live file by size).
std::map<std::string, std::string> folderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path path = entry.path();
    files[path.filename().string()] = fs::is_symlink(path)            ? "link"
                                      : fs::file_size(path) > 1 << 20 ? "large"
                                                                      : vhtest::readFile(path);
  }
  return files;
}

// A live relay log of root's just past the tool's rotation size, so that the first
// relayed line rotates it.
void writeFullLog(const fs::path& path) {
  std::ofstream{path};
  ::chmod(path.c_str(), 0600);
  fs::resize_file(path, (std::uintmax_t{50} << 20) + 1);
}

// In a shared sticky folder another account's files of rotated names sort above
// root's: they are not root's, so they are neither counted nor removed, and root keeps
// its own newest rotated logs.
TEST_F(PlantedFiles, AnotherAccountsRotatedNamesNeverCostRootItsOwnLogs) {
  writeFullLog(shared() / "relay.log");
  tree_.dir().write("shared/relay_1700000000.log", "root's older\n", 0600);
  tree_.dir().write("shared/relay_1700000100.log", "root's newer\n", 0600);
  plantFile("@S/relay_99999999990.log");
  plantFile("@S/relay_99999999991.log");
  vhtest::RunOptions options;
  options.env = tree_.environment();
  options.input = "first line\nsecond line\n";  // the second finds the first past the size
  options.timeoutSeconds = kTimeLimitSeconds;
  const vhtest::RunResult result =
      vhtest::run({vhtest::builtProgram("vhconfigure"), "--logger", (shared() / "relay.log").string()}, options);
  EXPECT_EQ(result.signal, 0);
  std::map<std::string, std::string> files = folderFiles(shared());
  EXPECT_EQ(files["relay_1700000000.log"], "root's older\n") << "root's rotated log was removed";
  EXPECT_EQ(files["relay_1700000100.log"], "root's newer\n") << "root's rotated log was removed";
  EXPECT_EQ(files["relay_99999999990.log"], "planted\n");
  EXPECT_EQ(files["relay_99999999991.log"], "planted\n");
  EXPECT_NE(files["relay.log"].find("second line"), std::string::npos) << "the line went to a new live file";
  EXPECT_EQ(files.size(), 6u) << "the live file was moved aside beside the four";
}

// The account owns the log's folder and, once root has opened the log, renames the
// folder and puts a link to a root-only folder at its name. The rotation that the
// next line starts goes on in the folder root opened: the root-only folder keeps
// every file of its own, rotated names and live log included.
TEST_F(PlantedFiles, ALogFolderSwappedForALinkAfterTheOpenIsNotTheOneRotated) {
  giveToOtherAccount("@S/logs");
  writeFullLog(shared() / "logs/relay.log");
  for (const char* name : {"relay_1.log", "relay_2.log", "relay_3.log", "relay.log"})
    tree_.dir().write(fs::path("rootonly") / name, std::string("root's ") + name + "\n", 0600);
  const std::map<std::string, std::string> rootOnlyBefore = rootOnlyFiles();
  // The relayed lines come through a FIFO, so that the swap falls between the open and
  // the first line.
  const fs::path fifo = tree_.base() / "lines";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  vhtest::RunOptions options;
  options.env = tree_.environment();
  options.timeoutSeconds = kTimeLimitSeconds;
  vhtest::RunResult result;
  std::thread tool([&] {
    result = vhtest::run({"/bin/sh", "-c", "exec \"$0\" --logger \"$1\" < \"$2\"", vhtest::builtProgram("vhconfigure"),
                          (shared() / "logs/relay.log").string(), fifo.string()},
                         options);
  });
  const int lines = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(lines, 0);
  // The log is opened before the first line is read; the tool holds it once the live
  // file shows among its descriptors.
  const bool opened = vhtest::eventually([&] {
    for (const auto& pid : fs::directory_iterator("/proc")) {
      try {  // a process may end while its descriptors are listed
        for (const auto& fd : fs::directory_iterator(pid.path() / "fd")) {
          std::error_code linkError;
          if (fs::read_symlink(fd.path(), linkError) == shared() / "logs/relay.log") return true;
        }
      } catch (const fs::filesystem_error&) {
      }
    }
    return false;
  });
  EXPECT_TRUE(opened) << "the tool never opened its log";
  asOther([&] {
    fs::rename(shared() / "logs", shared() / "logs.moved");
    fs::create_directory_symlink(rootOnly(), shared() / "logs");
  });
  const std::string line = "first line\nsecond line\n";  // the second rotates
  EXPECT_EQ(::write(lines, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(lines);
  tool.join();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(rootOnlyFiles(), rootOnlyBefore) << "a root-only file was renamed, removed or made";
  const std::map<std::string, std::string> moved = folderFiles(shared() / "logs.moved");
  ASSERT_EQ(moved.size(), 2u) << "the live file was moved aside in the folder opened";
  EXPECT_NE(moved.at("relay.log").find("second line"), std::string::npos);
}

// A 60 MiB agent configuration of another account's, all empty objects or one
// string, or one of 400 KB in 250 nested arrays whose indented rewrite would be
// hundreds of times its size: --enablelogs --fromFK counts it as damaged and leaves it as it is,
// and never builds it or its rewrite whole (that cost 2 GB, the string over 250 MB,
// the nested arrays a rewrite of 150 MiB).
TEST_F(PlantedFiles, ALargeAgentConfigurationIsDamagedAndNeverBuiltWhole) {
  constexpr size_t kDocumentBytes = size_t{60} << 20;
  std::string objects = "[{}";
  while (objects.size() < kDocumentBytes) objects += ",{}";
  objects += "]";
  const std::string oneString = R"({"log": {"level": "info"}, "pad": ")" + std::string(kDocumentBytes, 'a') + "\"}";
  std::string deep = R"({"log": {"level": "info"}, "pad": )" + std::string(250, '[') + "0";
  for (int i = 0; i < 200000; ++i) deep += ",0";  // within the count of values it may hold
  deep += std::string(250, ']') + "}";
  struct Case {
    const char* name;
    const std::string& text;
    long boundKiB;  // the text and the program, a sanitizer's run included
  } cases[] = {{"empty objects", objects, kMemoryBoundKiB},
               {"one string", oneString, kMemoryBoundKiB},
               {"nested arrays", deep, 96 * 1024}};
  giveToOtherAccount(kAgentFolder);
  const fs::path file = expand(kAgentFolder + "/stelkng.jso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* text = &c.text;
    fs::remove(file);
    asOther([&] { std::ofstream(file) << *text; });
    const EntryState before = entryState(file);
    vhtest::RunOptions options;
    options.env = tree_.environment();
    // Reading 60 MiB takes seconds, many under a sanitizer on a busy machine: the limit
    // is only there to end a run that blocks, which the memory bound does not catch.
    options.timeoutSeconds = 300;
    long peakKiB = 0;
    const vhtest::RunResult result =
        vhtest::runMeasuringMemory({vhtest::builtProgram("vhconfigure"), "--enablelogs", "--fromFK"}, options, peakKiB);
    EXPECT_EQ(result.signal, 0) << "killed at the time limit";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_GT(peakKiB, 0) << "no memory figure";
    EXPECT_LT(peakKiB, c.boundKiB) << "the document or its rewrite was built whole";
    EXPECT_EQ(entryState(file), before) << "the damaged file was rewritten";
  }
}

}  // namespace
