// Faults injected under the vhconfigure actions that replace a file: -s (the
// settings store), --enablelogs (the daemon's configuration), -w (the
// installation XML), --logger (the rotation of its log file), --deliverall=keep (the
// support archive) and --forensic-artifacts (the forensic pack). Each run happens in
// a private mount namespace that puts the fault over the file's folder: a full file
// system, a read-only folder, a missing folder or a folder in the file's place.
// Afterwards the old file must be byte for byte what it was, no temporary file may be
// left beside it, and the tool must say what failed and exit 1. The log relay exits 1
// whatever happens and a logger has no one to tell of a lost line: its rows check
// that an old rotated file survives and what the folder holds afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/fake_service_manager.h"
#include "testing/patterns.h"
#include "testing/sandbox.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// Runs "$@" after putting the fault over folder $1, then records in $2 the status,
// what the folder holds and the file $4: the fault's mounts vanish with the namespace.
constexpr const char* kFaultScript = R"(set -e
dir=$1 out=$2 fault=$3 file=$4; shift 4
mount --make-rprivate /
case $fault in
  full)
    cp -a "$dir/." "$out/copy/"
    mount -t tmpfs -o size=64k,mode=0755 vhfull "$dir"
    cp -a "$out/copy/." "$dir/"
    dd if=/dev/zero of="$dir/.fill" bs=1k 2>/dev/null || true ;;
  readonly)
    mount --bind "$dir" "$dir"
    mount -o remount,bind,ro "$dir" ;;
esac
set +e
"$@"
echo $? > "$out/status"
ls -A "$dir" 2>/dev/null | grep -vx .fill > "$out/listing"
cat "$dir/$file" > "$out/file" 2>/dev/null
exit 0
)";

enum class Fault { Full, ReadOnly, Missing, FolderInPlace };

struct Writer {
  const char* name;
  const char* folder;  // below the installation directory
  const char* file;
  std::vector<std::string> args;  // "@x" stands for the installation directory's x
  const char* input = "";
  // The name of a new file the writer makes beside the old ones ("{t}" the time in
  // seconds, "{h}" the host name): the log moved aside, an archive. The checked file
  // is then an old one of those.
  const char* output = nullptr;
  bool movesAside = false;       // a full file system still lets the log be moved aside
  bool sandboxed = false;        // run over a throwaway layer of "/" with fake host tools
  bool restartsService = false;  // the service manager is asked to stop and start the service
};

std::string hostName() {
  char buffer[256] = {};
  return ::gethostname(buffer, sizeof buffer - 1) == 0 ? buffer : "localhost.localdomain";
}

// The lines of the listing after that the listing before lacks.
std::string addedEntries(const std::string& before, const std::string& after) {
  std::string added;
  for (size_t at = 0, end; at < after.size(); at = end + 1) {
    end = after.find('\n', at);
    const std::string line = after.substr(at, end - at + 1);
    if (before.find(line) == std::string::npos) added += line;
  }
  return added;
}

std::string outputName(const Writer& writer, const std::string& time) {
  std::string name = writer.output;
  name.replace(name.find("{t}"), 3, time);
  if (const size_t at = name.find("{h}"); at != std::string::npos) name.replace(at, 3, hostName());
  return name;
}

const Writer kStore{"store", "var/cache", "settings.quorind.enc", {"-s", "/a/b=new"}};
const Writer kConfig{"config", "etc", "quorind.json", {"--enablelogs"}};
// The agent's file is rewritten with the service stopped, and the service started
// again before the failure is reported.
const Writer kAgent{"agent", "etc/stelkng", "stelkng.jso", {"--enablelogs"}, "", nullptr, false, false, true};
const Writer kXml{"xml", "xml", "installer.xml", {"-I", "@xml/installer.xml", "-w", "/settings/a=new"}};
// The live file starts past the tool logger's rotation size, sparse but for its last
// page, so that it fits the small file system and the first line still fits that
// page; the second line rotates.
const Writer kLog{"log",          "var/log", "tool_1000.log", {"--logger", "@var/log/tool.log"}, "one\ntwo\n",
                  "tool_{t}.log", true};
const Writer kArchive{"archive", "var/tmp", "varnholt_old_1000.tgz", {"--deliverall=keep"}, "", "varnholt_{h}_{t}.tgz",
                      false,     true};
const Writer kPack{
    "pack", "var/tmp", "varnholt_CasePack_old_1000.tgz", {"--forensic-artifacts"}, "", "varnholt_CasePack_{h}_{t}.tgz",
    false,  true};
constexpr uintmax_t kToolRotateSize = 52428800;

struct FaultCase {
  const char* name;
  const Writer* writer;
  Fault fault;
  const char* status;
  const char* message;  // a part of what the run printed; "" for nothing on standard error
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kCases[] = {
    {"store_full_file_system", &kStore, Fault::Full, "1\n", "could not be saved: failed to write to temporary file"},
    {"store_read_only_folder", &kStore, Fault::ReadOnly, "1\n", "could not be saved: failed to create temporary file"},
    {"store_folder_in_its_place", &kStore, Fault::FolderInPlace, "1\n", "could not be loaded; it is left unchanged"},
    // The loader makes the store's folder; the change is saved.
    {"store_missing_folder", &kStore, Fault::Missing, "0\n", ""},
    {"config_full_file_system", &kConfig, Fault::Full, "1\n", "quorind.json"},
    {"config_read_only_folder", &kConfig, Fault::ReadOnly, "1\n", "quorind.json"},
    {"config_folder_in_its_place", &kConfig, Fault::FolderInPlace, "1\n", "quorind.json"},
    {"config_missing_folder", &kConfig, Fault::Missing, "1\n", "quorind.json"},
    {"agent_full_file_system", &kAgent, Fault::Full, "1\n", "stelkng.jso: failed to write to temporary file"},
    {"agent_read_only_folder", &kAgent, Fault::ReadOnly, "1\n", "stelkng.jso.XXXXXX\": Read-only file system"},
    {"xml_full_file_system", &kXml, Fault::Full, "1\n", "xmlDocDump() has failed: No space left on device"},
    {"xml_read_only_folder", &kXml, Fault::ReadOnly, "1\n", "mkstemp() has failed: Read-only file system"},
    {"xml_folder_in_its_place", &kXml, Fault::FolderInPlace, "1\n", "failed to parse"},
    {"xml_missing_folder", &kXml, Fault::Missing, "1\n", "cannot access"},
    // The live file is moved aside; the reopened file cannot take the line, which is lost.
    {"log_full_file_system", &kLog, Fault::Full, "1\n", ""},
    // The file cannot be opened for writing, so no rotation is tried.
    {"log_read_only_folder", &kLog, Fault::ReadOnly, "1\n", "failed to open log file"},
    // Folders wait at the names the live file would be moved to: it is moved to the
    // next variant of its second.
    {"log_folder_in_its_place", &kLog, Fault::FolderInPlace, "1\n", ""},
    {"log_missing_folder", &kLog, Fault::Missing, "1\n", "failed to open log file"},
    // tar runs out of room; the broken archive and the collection folder are removed.
    {"archive_full_file_system", &kArchive, Fault::Full, "91\n", "No space left on device"},
    {"archive_read_only_folder", &kArchive, Fault::ReadOnly, "91\n", "failed to create directory"},
    // Folders wait at the archive's names: it is made at the next variant.
    {"archive_folder_in_its_place", &kArchive, Fault::FolderInPlace, "0\n", "Done!"},
    // The archive's folder is made.
    {"archive_missing_folder", &kArchive, Fault::Missing, "0\n", "Done!"},
    // The collectors' copies run out of room; the pack's folder is removed.
    {"pack_full_file_system", &kPack, Fault::Full, "31\n", "Error in collecting forensic artifacts: 31"},
    {"pack_read_only_folder", &kPack, Fault::ReadOnly, "31\n", "could not be created: Read-only file system"},
    // tar cannot write onto the folders, which stay as they were.
    {"pack_folder_in_its_place", &kPack, Fault::FolderInPlace, "0\n", "forensic artifacts archive was created"},
    // The pack's folder is made by one mkdir, without its parents.
    {"pack_missing_folder", &kPack, Fault::Missing, "31\n", "could not be created: No such file or directory"},
};

class FileWriteFault : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
    vhtest::addServiceManager(fakes_, "systemctl");
    for (const char* name : {"service", "top", "journalctl", "lsof", "netstat", "iptables", "ip6tables", "timeout",
                             "find", "tree", "lshw", "dmesg", "last", "lastlog", "ss", "ifconfig"})
      fakes_.addRecorder(name);
    // The pack lists the whole of "/" with ls: a fixture line stands for it.
    fakes_.add("ls", "if [ \"$1 $2\" = \"-laR /\" ]; then echo '/:'; exit 0; fi\nexec " + vhtest::toolOnPath("ls") +
                         " \"$@\"");
    fs::create_directories(tree_.install() / "var/cache");
    fs::copy_file(keys_.stateFile(), tree_.install() / "var/cache/.state");
    tree_.writeInstall("etc/quorind.json", R"({"log": {"level": "info"}})");
    tree_.writeInstall("etc/stelkng/stelkng.jso", R"({"log": {"level": "info"}})");
    tree_.writeInstall("xml/installer.xml", "<?xml version=\"1.0\"?>\n<settings><a>old</a></settings>\n");
    tree_.writeInstall("var/log/tool_1000.log", "rotated before\n");
    const fs::path live = tree_.writeInstall("var/log/tool.log", "");
    fs::resize_file(live, kToolRotateSize);
    std::ofstream(live, std::ios::app) << "last line before\n";
    tree_.writeInstall("var/tmp/varnholt_old_1000.tgz", "an older archive");
    tree_.writeInstall("var/tmp/varnholt_CasePack_old_1000.tgz", "an older pack");
    const auto first = tool({"-s", "/a/b=old"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    fs::create_directories(out_.path() / "copy");
  }
  vhtest::RunResult tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{vhtest::builtProgram("vhconfigure")};
    argv.insert(argv.end(), args.begin(), args.end());
    vhtest::RunOptions options;
    options.env = tree_.environment(vhtest::InstallTree::PathMode::FakesThenSystem);
    return vhtest::run(argv, options);
  }
  vhtest::RunResult runWithFault(const Writer& writer, const char* fault) {
    std::vector<std::string> args{"-m",
                                  "/bin/sh",
                                  "-c",
                                  kFaultScript,
                                  "sh",
                                  (tree_.install() / writer.folder).string(),
                                  out_.path().string(),
                                  fault,
                                  writer.file,
                                  vhtest::builtProgram("vhconfigure")};
    for (const std::string& arg : writer.args)
      args.push_back(arg.starts_with('@') ? (tree_.install() / arg.substr(1)).string() : arg);
    vhtest::RunOptions options;
    options.env = tree_.environment(vhtest::InstallTree::PathMode::FakesThenSystem);
    options.input = writer.input;
    if (writer.sandboxed) {
      // The sandbox is a mount namespace already; the records come out through a bind.
      args.erase(args.begin());
      sandbox_.bind(out_.path(), out_.path());
      sandbox_.bind(tree_.dir().write("core_pattern", "core\n"), "/proc/sys/kernel/core_pattern");
      sandbox_.place("/etc/passwd", "root:x:0:0:root:/nonexistent:/bin/sh\n");  // no real home is read
      const vhtest::SandboxRun run = sandbox_.run(args, options);
      EXPECT_FALSE(run.refused) << *run.refused;
      return run.result;
    }
    args.insert(args.begin(), vhtest::toolOnPath("unshare"));
    return vhtest::run(args, options);
  }
  std::string recorded(const char* name) const { return vhtest::readFile(out_.path() / name); }

  velmora::agent::storetest::StoreFiles keys_;
  vhtest::InstallTree tree_;
  vhtest::FakePrograms fakes_{tree_.bin()};
  vhtest::TempDir out_;
  vhtest::Sandbox sandbox_;
};

TEST_P(FileWriteFault, LeavesTheOldFileAndSaysSo) {
  const FaultCase& c = GetParam();
  const fs::path folder = tree_.install() / c.writer->folder;
  const fs::path file = folder / c.writer->file;
  const char* fault = "none";
  switch (c.fault) {
    case Fault::Full:
      fault = "full";
      break;
    case Fault::ReadOnly:
      fault = "readonly";
      break;
    case Fault::Missing:
      fs::remove_all(folder);
      break;
    case Fault::FolderInPlace:
      if (c.writer->output == nullptr) {
        fs::remove(file);
        tree_.writeInstall(fs::path(c.writer->folder) / c.writer->file / "keep", "kept");
        break;
      }
      // Every name the writer may pick in the next two minutes.
      for (auto t = std::time(nullptr), end = t + 120; t < end; ++t)
        fs::create_directory(folder / outputName(*c.writer, std::to_string(t)));
      break;
  }
  const std::string before = fs::is_regular_file(file) ? vhtest::readFile(file) : "";
  const std::string listing =
      fs::exists(folder) ? vhtest::run({vhtest::toolOnPath("ls"), "-A", folder.string()}, {}).out : "";

  const auto r = runWithFault(*c.writer, fault);
  std::cout << c.name << ": status " << recorded("status") << "  message: " << r.err << '\n';
  EXPECT_EQ(recorded("status"), c.status) << r.err;
  if (*c.message == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
  }
  if (c.status != std::string("0\n")) {
    EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  }
  if (c.writer->restartsService) {
    EXPECT_EQ(fakes_.arguments("systemctl"), vhtest::kServiceStopStart);
  }
  switch (c.fault) {
    case Fault::Full:
      if (c.writer->movesAside) {
        EXPECT_EQ(recorded("file"), before) << "the old rotated file changed";
        // Only the live file moved aside is new.
        EXPECT_TRUE(vhtest::matchesWhole(addedEntries(listing, recorded("listing")), outputName(*c.writer, "[0-9]+") + "\n"))
            << recorded("listing");
        break;
      }
      [[fallthrough]];
    case Fault::ReadOnly:
      EXPECT_EQ(recorded("file"), before) << "the old file changed";
      EXPECT_EQ(recorded("listing"), listing) << "a temporary file was left";
      break;
    case Fault::FolderInPlace:
      if (c.writer->output == nullptr)
        EXPECT_EQ(vhtest::readFile(file / "keep"), "kept");
      else
        EXPECT_EQ(recorded("file"), before) << "the old rotated file changed";
      if (c.writer->output != nullptr) {
        // A name taken first gives the next variant of it: only that is new.
        EXPECT_TRUE(vhtest::matchesWhole(addedEntries(listing, recorded("listing")),
                                         outputName(*c.writer, "[0-9]+_1") + "\n"))
            << recorded("listing");
      } else {
        EXPECT_EQ(recorded("listing"), listing) << "a temporary file was left";
      }
      break;
    case Fault::Missing:
      if (c.writer->output == nullptr) {
        EXPECT_EQ(fs::exists(file), c.status == std::string("0\n"));
      } else {
        // A writer that makes the folder leaves its new output there and nothing else.
        const std::string expected = c.status == std::string("0\n") ? outputName(*c.writer, "[0-9]+") + "\n" : "";
        EXPECT_TRUE(vhtest::matchesWhole(recorded("listing"), expected)) << recorded("listing");
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FileWriteFault, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
