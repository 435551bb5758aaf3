// The product-control and logging actions of vhconfigure, run as child processes on a
// temporary installation tree with a fake service manager first on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/fake_service_manager.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

// The daemon configuration every test starts from: three installed modules and "beta" not
// installed. The network monitor already has "useeti" true and the firewall is installed, so the
// "already" cases make no service calls and --print-modules lists "firewall networkmonitor zeta".
const json kDaemon = {{"log", {{"level", "info"}}},
                      {"modules",
                       {{{"name", "zeta"}, {"installed", true}},
                        {{"name", "networkmonitor"}, {"installed", true}, {"useeti", true}},
                        {{"name", "firewall"}, {"installed", true}},
                        {{"name", "beta"}, {"installed", false}}}}};

// One run of the tool: its arguments, how the fake service manager answers, and what the run must
// print, return and record.
struct ControlCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, int> exits;  // of the fake systemctl, per verb
  int exitCode;
  std::string out, err;  // "<install>" stands for the installation directory
  // The argument lists the fake systemctl records, in call order; empty when the run must not
  // touch the service.
  Calls calls;
  // Files of the installation written before the run, each checked afterwards against
  // its content in after (the same when after does not name it).
  std::map<std::string, std::string> files = {};
  std::map<std::string, std::string> after = {};
};

// JSON objects nested that many levels, "level" of "log" at the innermost one.
std::string nestedAgentConfig(int levels) {
  std::string text;
  // The wrapping with {"n": stops two short because the core object is itself two levels deep.
  // Levels 3 gives {"n":{"log":{"level":"info"}}}, 257 gives 255 wrappers around the core, and 2
  // or less gives the core alone.
  for (int i = 2; i < levels; ++i) text += R"({"n":)";
  text += R"({"log":{"level":"info"}})";
  // One closing brace for each wrapper opened above, so the text stays valid JSON.
  for (int i = 2; i < levels; ++i) text += "}";
  return text;
}
const std::string kAgentConfig = "etc/stelkng/stelkng.jso";
// Expected err text for the agent file; the run's output is compared after its <install> is
// replaced by the real folder.
const std::string kAgentTooDeep =
    "the configuration file \"<install>/etc/stelkng/stelkng.jso\" is nested deeper than 256 levels\n";
const std::string kDaemonTooDeep =
    "the configuration file \"<install>/etc/quorind.json\" is nested deeper than 256 levels\n";

// Lets googletest print a case by its name instead of its bytes in failure messages.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ToolControl : public testing::TestWithParam<ControlCase> {
 protected:
  // Each test, parametrized or not, begins from a fresh kDaemon on disk.
  void SetUp() override { tree_.writeInstall("etc/quorind.json", kDaemon.dump()); }
  // Runs the built vhconfigure with the arguments in the tree's environment. Each entry of changes
  // replaces or adds one variable, for example PATH in the search-path test.
  vhtest::RunResult tool(const std::vector<std::string>& args, const vhtest::Environment& changes = {},
                         const std::string& workingDir = "") const {
    std::vector<std::string> argv = {vhtest::builtProgram("vhconfigure")};
    argv.insert(argv.end(), args.begin(), args.end());
    vhtest::RunOptions options;
    options.env = tree_.environment();
    for (const auto& [k, v] : changes) options.env[k] = v;
    options.workingDir = workingDir;
    return vhtest::run(argv, options);
  }
  json daemon() const { return json::parse(vhtest::readFile(tree_.install() / "etc/quorind.json")); }

  vhtest::InstallTree tree_;
  // Declared after tree_, so it is built from the tree's bin folder once the tree exists; members
  // are initialized in declaration order.
  vhtest::FakePrograms fakes_{tree_.bin()};
};

TEST_P(ToolControl, RunsTheAction) {
  const ControlCase& c = GetParam();
  // The fake is installed for each case with that case's exit statuses.
  vhtest::addServiceManager(fakes_, "systemctl", c.exits);
  // Written after SetUp, so a case that names etc/quorind.json replaces kDaemon.
  for (const auto& [name, content] : c.files) tree_.writeInstall(name, content);
  const auto result = tool(c.args);
  const auto withInstall = [this](std::string text) {
    // 9 is the length of "<install>"; the search restarts from the beginning after each
    // replacement, so every occurrence is replaced.
    for (std::size_t at; (at = text.find("<install>")) != std::string::npos;)
      text.replace(at, 9, tree_.install().string());
    return text;
  };
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, withInstall(c.err));
  EXPECT_EQ(fakes_.arguments("systemctl"), c.calls);
  // Every pre-written file is checked: a file named in after must hold that text, and any other
  // must be exactly as written.
  for (const auto& [name, content] : c.files) {
    const auto changed = c.after.find(name);
    const std::string expected = changed == c.after.end() ? content : changed->second;
    EXPECT_EQ(vhtest::readFile(tree_.install() / name), expected) << name;
  }
}

// Each case's name becomes the test's suffix through the last argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolControl,
    testing::Values(
        ControlCase{"print_modules", {"--print-modules"}, {}, 0, "firewall networkmonitor zeta \n", "", {}},
        ControlCase{"restart", {"--restart"}, {}, 0, "", "", vhtest::kServiceStopStart},
        ControlCase{"restart_stop_fails",
                    {"--restart"},
                    {{"stop", 5}},
                    91,
                    "",
                    "failed to stop services\n",
                    {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}}},
        ControlCase{"disable_eti", {"--disableeti"}, {}, 0, "", "", vhtest::kServiceStopStart},
        ControlCase{"enable_eti_already", {"--enableeti"}, {}, 0, "", "", {}},
        ControlCase{"disable_firewall_start_fails",
                    {"--disablefirewall"},
                    {{"start", 6}},
                    6,
                    "",
                    "Failed to start services.\n",
                    vhtest::kServiceStopStart},
        ControlCase{"enable_firewall_already", {"--enablefirewall"}, {}, 0, "", "", {}},
        ControlCase{"enable_logs", {"--enablelogs"}, {}, 0, "", "", vhtest::kServiceStopStart},
        ControlCase{"disable_trace_already", {"--disablelogs=trace"}, {}, 0, "", "logging is already disabled\n", {}},
        // A JSON file to edit nested deeper than the configuration loader reads is
        // refused before the service stops: its indented rewrite would grow with the
        // square of its depth.
        ControlCase{"enable_logs_agent_config_too_deep",
                    {"--enablelogs"},
                    {},
                    1,
                    "",
                    kAgentTooDeep,
                    {},
                    {{kAgentConfig, nestedAgentConfig(257)}}},
        ControlCase{"enable_logs_from_fk_agent_config_too_deep",
                    {"--enablelogs", "--fromFK"},
                    {},
                    1,
                    "",
                    kAgentTooDeep,
                    {},
                    {{kAgentConfig, nestedAgentConfig(257)}}},
        ControlCase{"disable_logs_agent_config_too_deep",
                    {"--disablelogs"},
                    {},
                    1,
                    "",
                    kAgentTooDeep,
                    {},
                    {{kAgentConfig, nestedAgentConfig(257)}}},
        ControlCase{"enable_logs_agent_config_at_the_bound",
                    {"--enablelogs"},
                    {},
                    0,
                    "",
                    "",
                    vhtest::kServiceStopStart,
                    {{kAgentConfig, nestedAgentConfig(256)}},
                    {{kAgentConfig,
                      [] {
                        // The expected rewrite: the parsed 256-level document with "level" of a
                        // top-level "log" set to "trace", dumped with three-space indentation plus
                        // a line end.
                        json document = json::parse(nestedAgentConfig(256));
                        document["log"]["level"] = "trace";
                        return document.dump(3) + "\n";
                      }()}}},
        // Only the files the state edits are checked: this one leaves the agent's alone.
        ControlCase{"disable_extended_agent_config_too_deep",
                    {"--disablelogs=extended"},
                    {},
                    0,
                    "",
                    "",
                    vhtest::kServiceStopStart,
                    {{kAgentConfig, nestedAgentConfig(300)}}},
        ControlCase{"enable_logs_from_fk_daemon_config_too_deep",
                    {"--enablelogs", "--fromFK"},
                    {},
                    1,
                    "",
                    kDaemonTooDeep,
                    {},
                    {{"etc/quorind.json", nestedAgentConfig(257)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two real edits through the tool, then runs that must fail before stopping anything, shown by the
// call count staying at six.
TEST_F(ToolControl, ChangesAreSavedBetweenStopAndStart) {
  vhtest::addServiceManager(fakes_, "systemctl");
  EXPECT_EQ(tool({"--disablefirewall"}).exitCode, 0);
  EXPECT_EQ(tool({"--disableeti"}).exitCode, 0);
  json expected = kDaemon;
  // Index 2 is the firewall and index 1 the network monitor in kDaemon.
  expected["modules"][2]["installed"] = false;
  expected["modules"][1]["useeti"] = false;
  EXPECT_EQ(daemon(), expected);
  // Both actions recorded the same stop-and-start sequence, three calls each.
  EXPECT_EQ(fakes_.arguments("systemctl").size(), 6u);

  tree_.writeInstall("etc/quorind.json", R"({"modules": [{"name": "networkmonitor", "installed": false}]})");
  const auto notInstalled = tool({"--enableeti"});
  // Only the low byte of the status reaches the shell, and 0x32 is 50.
  EXPECT_EQ(notInstalled.exitCode, 50);  // 0x80070032 as the shell sees it
  EXPECT_EQ(notInstalled.err, "NetworkMonitor is not installed.\n");

  fs::remove(tree_.install() / "etc/quorind.json");
  const auto missing = tool({"--disablefirewall"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "failed to load the configuration file \"" + (tree_.install() / "etc/quorind.json").string() + "\"\n");
  // With the file gone, the listing reads empty text, whose parse fails at byte 1.
  const auto listing = tool({"--print-modules"});
  EXPECT_EQ(listing.exitCode, 91);
  EXPECT_EQ(listing.err, "parse error at byte 1\n");
  // Neither failing edit nor the listing called the service manager.
  EXPECT_EQ(fakes_.arguments("systemctl").size(), 6u);
}

// The search path: empty and relative components are passed over, a folder with a
// blank and a quote is one word, and without systemctl the service command runs.
TEST_F(ToolControl, TheServiceManagerIsFoundOnAbsoluteFoldersOnly) {
  // A folder name holding a blank and an apostrophe, which must be treated as one search-path
  // word.
  const vhtest::FakePrograms odd(tree_.base() / "it's a dir");
  vhtest::addServiceManager(odd, "systemctl");
  // The leading ":" makes an empty first component, which is passed over.
  EXPECT_EQ(tool({"--restart"}, {{"PATH", ":" + odd.dir().string()}}).exitCode, 0);
  EXPECT_EQ(odd.arguments("systemctl"), vhtest::kServiceStopStart);

  // A systemctl in the working folder must never run, as root least of all.
  const vhtest::FakePrograms cwd(tree_.base() / "work/bin");
  vhtest::addServiceManager(cwd, "systemctl");
  vhtest::addServiceManager(fakes_, "service");
  // Only the last component is absolute; "bin" and "." would resolve under the working folder
  // work, where the trap systemctl sits in work/bin.
  const auto r = tool({"--restart"}, {{"PATH", "bin:.:" + tree_.bin().string()}}, (tree_.base() / "work").string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(cwd.arguments("systemctl"), Calls{});
  // With no systemctl found, the service command gets the service name first, then the verb.
  EXPECT_EQ(fakes_.arguments("service"), (Calls{{"quorin", "stop"}, {"quorin", "start"}}));
}

}  // namespace
