// Interrupted runs end cleanly: the support archive, the forensic pack and the edits
// that stop the service, each in a sandbox over "/", started in a process group of its
// own and sent SIGINT, SIGTERM or SIGHUP at a moment a fake program marks (it blocks
// until it is ended, or until the test releases it), never at a guessed time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/fs/unique_fd.h"
#include "configure/diagnostics/forensic/forensic_test_fixture.h"
#include "testing/fake_programs.h"
#include "testing/fake_service_manager.h"
#include "testing/process_state.h"
#include "testing/sandbox.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Moment { Collection, Question, Stop, Tar, PackCollector, Start };
enum class Target { Group, ToolAlone };

const char* momentName(Moment moment) {
  switch (moment) {
    case Moment::Collection:
      return "collection";
    case Moment::Question:
      return "question";
    case Moment::Stop:
      return "stop";
    case Moment::Tar:
      return "tar";
    case Moment::PackCollector:
      return "pack collector";
    case Moment::Start:
      return "start";
  }
  return "";
}

std::string signalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "?";
}

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

std::string readIfThere(const fs::path& path) { return fs::exists(path) ? vhtest::readFile(path) : ""; }

std::vector<pid_t> pidsIn(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

class InterruptedRuns : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
    fs::create_directories(tree_.install() / "var/tmp");
    for (const char* name : {"service", "journalctl", "lsof", "netstat", "ip6tables"}) fakes_.addRecorder(name);
    for (const std::string& tool : velmora::configure::forensictest::kRealTools) fakes_.linkReal(tool);
    for (const std::string& tool : velmora::configure::forensictest::kRecordedTools) {
      if (tool != "systemctl") fakes_.addRecorder(tool);
    }
    fakes_.add("ls", "if [ \"$1 $2\" = \"-laR /\" ]; then echo '/:'; exit 0; fi\nexec /usr/bin/ls \"$@\"");
    fakes_.add("getent", "echo 'root:x:0:0:root:/nonexistent:/bin/sh'");
    // Blocks until ended, after saying where it is: the moments "collection" (top),
    // "tar" (which first leaves a half archive) and "pack collector" (iptables).
    block_ = "echo $$ >> " + mark("pids") + "\n: > " + mark("$MARK_NAME") + "\nexec sleep 600\n";
    // The stop, or the start after the archive was made, waits until the test releases it.
    vhtest::addServiceManager(fakes_, "systemctl", {},
                              "if [ \"$verb\" = \"$HOLD_VERB\" ]; then : > " + mark("$verb") + "; while [ ! -e " +
                                  mark("release") + " ]; do sleep 0.01; done; fi");
    tree_.writeInstall("var/log/quorind.log", "daemon log\n");
    tree_.writeInstall("etc/quorind.json", kConfig);
    for (int i = 1; i <= 6; ++i) tree_.writeInstall("var/tmp/varnholt_CasePack_h_" + std::to_string(i) + ".tgz", "old");
    sandbox_.bind(fakes_.dir(), fakes_.dir());  // calls and marks are seen outside while the run goes on
    sandbox_.place("/VHLogging/sdk.log", "sdk log\n");
    sandbox_.place("/etc/passwd", "root:x:0:0:root:/nonexistent:/bin/sh\n");
  }

  std::string mark(const std::string& name) const { return vhtest::shellWord((fakes_.dir() / "marks").string()) + "/" + name; }
  fs::path markPath(const std::string& name) const { return fakes_.dir() / "marks" / name; }

  struct Interruption {
    std::vector<std::string> args;
    Moment moment;
    int signal;
    Target target = Target::Group;
  };

  // Runs the tool as the row says and sends the signal once the moment is reached (the
  // stop is released after it); what the tool wrote on standard output is in out_.
  vhtest::RunResult interrupt(const Interruption& row) {
    fs::create_directories(fakes_.dir() / "marks");
    const fs::path input = markPath("input"), output = markPath("out");
    EXPECT_EQ(::mkfifo(input.c_str(), 0600), 0);
    fakes_.addRecorder("top");
    fakes_.addRecorder("iptables");
    fs::remove(fakes_.dir() / "tar");
    fakes_.linkReal("tar");
    if (row.moment == Moment::Collection) fakes_.add("top", "MARK_NAME=top\n" + block_);
    if (row.moment == Moment::PackCollector) fakes_.add("iptables", "MARK_NAME=iptables\n" + block_);
    if (row.moment == Moment::Tar)
      fakes_.add("tar", "for a; do case $a in /dev/fd/*) printf 'half an archive' > \"$a\";; esac; done\nMARK_NAME=tar\n" +
                            block_);
    // Held open for writing: the tool's reads of the question's answer wait.
    const velmora::agent::UniqueFd writer(::open(input.c_str(), O_RDWR | O_CLOEXEC));
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.env["PATH"] = fakes_.dir().string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
    if (row.moment == Moment::Stop) options.env["HOLD_VERB"] = "stop";
    if (row.moment == Moment::Start) options.env["HOLD_VERB"] = "start";
    options.timeoutSeconds = 90;  // a busy machine's slow run, not a stuck one
    // A group of its own (as a shell's job), its pid on record, the FIFO as input.
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c",
        "import os, sys\n"
        "os.setpgid(0, 0)\n"
        "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
        "os.dup2(os.open(sys.argv[2], os.O_RDONLY), 0)\n"
        "os.dup2(os.open(sys.argv[3], os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)\n"
        "os.execv(sys.argv[4], sys.argv[4:])\n",
        markPath("tool").string(), input.string(), output.string(),
        vhtest::builtProgram("vhconfigure")};
    argv.insert(argv.end(), row.args.begin(), row.args.end());

    const auto reached = [&] {
      switch (row.moment) {
        case Moment::Collection:
          return fs::exists(markPath("top"));
        case Moment::Question:
          return readIfThere(output).find("[Y/n]") != std::string::npos;
        case Moment::Stop:
          return fs::exists(markPath("stop"));
        case Moment::Tar:
          return fs::exists(markPath("tar"));
        case Moment::PackCollector:
          return fs::exists(markPath("iptables"));
        case Moment::Start:
          return fs::exists(markPath("start"));
      }
      return false;
    };
    bool sent = false;
    std::thread signaller([&] {
      if (!vhtest::eventually(reached, 80s)) return;
      const pid_t tool = std::stoi(vhtest::readFile(markPath("tool")));
      sent = ::kill(row.target == Target::Group ? -tool : tool, row.signal) == 0;
      if (row.moment == Moment::Stop || row.moment == Moment::Start) std::ofstream(markPath("release")).flush();
    });
    const vhtest::SandboxRun run = sandbox_.run(argv, options);
    signaller.join();
    EXPECT_FALSE(run.refused) << *run.refused;
    EXPECT_TRUE(sent) << "the moment never came: " << readIfThere(output);
    out_ = readIfThere(output);
    return run.result;
  }

  // What the run left in the installation's var/tmp beside the packs placed there.
  std::vector<std::string> leftInWorkFolder() const {
    std::vector<std::string> left;
    for (const std::string& file : sandbox_.writtenFiles()) {
      if (!file.starts_with((tree_.install() / "var/tmp/").string())) continue;
      if (file.find("varnholt_CasePack_h_") != std::string::npos) continue;
      left.push_back(file);
    }
    return left;
  }

  static constexpr const char* kConfig = R"({"log": {"level": "debug"}})";
  vhtest::InstallTree tree_;
  vhtest::FakePrograms fakes_{tree_.bin()};
  vhtest::Sandbox sandbox_;
  std::string block_;
  std::string out_;
};

TEST_F(InterruptedRuns, CollectionsEndCleanlyWithTheSignalsStatusAndOneLine) {
  const std::vector<std::string> stopped = {"stop", "quorin"}, reset = {"reset-failed", "quorin-daemon"},
                                 started = {"start", "quorin"};
  const struct Row {
    Interruption run;
    std::vector<std::vector<std::string>> serviceCalls;
    bool archiveKept;  // made before the signal came: kept, and the line says where
  } rows[] = {
      {{{"--deliverall=default"}, Moment::Collection, SIGINT}, {}, false},
      {{{"--deliverall=default"}, Moment::Collection, SIGTERM, Target::ToolAlone}, {}, false},
      {{{"--deliverall"}, Moment::Question, SIGHUP}, {}, false},
      {{{"--deliverall=default"}, Moment::Stop, SIGINT}, {stopped, reset, started}, false},
      {{{"--deliverall=default"}, Moment::Tar, SIGTERM}, {stopped, reset, started}, false},
      {{{"--deliverall=keep"}, Moment::Tar, SIGHUP, Target::ToolAlone}, {}, false},
      {{{"--forensic-artifacts"}, Moment::PackCollector, SIGINT}, {}, false},
      {{{"--forensic-artifacts"}, Moment::PackCollector, SIGHUP, Target::ToolAlone}, {}, false},
      // The archive is made and logging switched off; the start is held.
      {{{"--deliverall=default"}, Moment::Start, SIGINT}, {stopped, reset, started}, true},
      {{{"--deliverall=default"}, Moment::Start, SIGHUP, Target::ToolAlone}, {stopped, reset, started}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.run.args[0] + " at the " + momentName(row.run.moment) + ", " + signalName(row.run.signal) +
                 (row.run.target == Target::Group ? " to the group" : " to the tool alone"));
    fakes_.clearCalls();
    fs::remove_all(fakes_.dir() / "marks");
    // An earlier row's kept archive, in the sandbox's layer, would take this one's name.
    for (const std::string& file : leftInWorkFolder()) fs::remove(sandbox_.upper() / fs::path(file).relative_path());
    const auto began = std::chrono::steady_clock::now();
    const vhtest::RunResult r = interrupt(row.run);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 90s);  // a stuck run waits for ever
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 128 + row.run.signal) << r.err;
    // What the run left in var/tmp: the archive alone, where one was made before the signal.
    std::vector<std::string> left = leftInWorkFolder();
    std::string kept = "nothing was kept";
    if (row.archiveKept) {
      const auto archive =
          std::find_if(left.begin(), left.end(), [](const std::string& file) { return file.ends_with(".tgz"); });
      ASSERT_NE(archive, left.end()) << "the archive was not kept";
      kept = "the archive was kept at " + *archive;
      const fs::path copy = tree_.base() / "kept.tgz";
      std::ofstream(copy) << sandbox_.written(*archive).value_or("");
      const vhtest::RunResult listed = vhtest::run({"/usr/bin/tar", "-tzf", copy.string()}, vhtest::RunOptions{});
      EXPECT_EQ(listed.exitCode, 0) << listed.err;
      EXPECT_NE(listed.out, "") << "the kept archive is empty";
      left.erase(archive);
    }
    // One line says so, and what was kept; nothing else is reported.
    const std::string line = "interrupted by " + signalName(row.run.signal) + ": the ";
    EXPECT_TRUE(r.err.ends_with(kept + "\n")) << r.err;
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(out_.find("Done!"), std::string::npos) << out_;
    // No collection folder, no half archive, no pack removed, no child running.
    for (const std::string& file : left) ADD_FAILURE() << "left behind: " << file;
    for (int i = 1; i <= 6; ++i) {
      const fs::path pack = tree_.install() / ("var/tmp/varnholt_CasePack_h_" + std::to_string(i) + ".tgz");
      EXPECT_FALSE(sandbox_.removed(pack)) << pack;
    }
    for (const pid_t pid : pidsIn(markPath("pids"))) {
      EXPECT_TRUE(vhtest::eventually([pid] { return ended(pid); }, 60s)) << "child " << pid << " still runs";
      if (!ended(pid)) ::kill(pid, SIGKILL);
    }
    // The service as it was: started again when it was stopped; logging and logs kept,
    // unless the signal came after logging was switched off.
    EXPECT_EQ(fakes_.arguments("systemctl"), row.serviceCalls);
    if (row.run.moment != Moment::Start) {
      EXPECT_EQ(sandbox_.written(tree_.install() / "etc/quorind.json"), std::nullopt);
      EXPECT_FALSE(sandbox_.removed(tree_.install() / "var/log/quorind.log"));
      EXPECT_FALSE(sandbox_.removed(tree_.install() / "var/log"));
      EXPECT_EQ(sandbox_.written("/VHLogging/sdk.log"), "sdk log\n");
    } else {
      EXPECT_TRUE(sandbox_.written(tree_.install() / "etc/quorind.json").has_value()) << "logging was left on";
    }
    if (row.run.moment == Moment::Stop) {
      // Acted on as soon as the stop returned: nothing was copied after it.
      EXPECT_EQ(out_.find("Delivering product information"), std::string::npos) << out_;
      EXPECT_NE(out_.find("Starting services. Please wait...\n"), std::string::npos) << out_;
    }
  }
}

// An edit held by its service stop completes, starts the service, says so and ends by the signal.
TEST_F(InterruptedRuns, EditsHeldAtTheStopCompleteAndSaySo) {
  const struct {
    std::vector<std::string> args;
    int signal;
    bool editsConfig;
  } rows[] = {
      {{"--restart"}, SIGINT, false},
      {{"--disablelogs"}, SIGTERM, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + ", " + signalName(row.signal));
    fakes_.clearCalls();
    fs::remove_all(fakes_.dir() / "marks");
    const vhtest::RunResult r = interrupt({row.args, Moment::Stop, row.signal});
    EXPECT_EQ(r.signal, row.signal) << r.err;
    EXPECT_TRUE(r.err.ends_with("interrupted by " + signalName(row.signal) +
                                " while the service was stopped: the action was completed first\n"))
        << r.err;
    EXPECT_EQ(fakes_.arguments("systemctl"), (std::vector<std::vector<std::string>>{
                                                 {"stop", "quorin"}, {"reset-failed", "quorin-daemon"}, {"start", "quorin"}}));
    EXPECT_EQ(sandbox_.written(tree_.install() / "etc/quorind.json").has_value(), row.editsConfig);
  }
}

}  // namespace
