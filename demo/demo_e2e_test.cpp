// scripts/demo run as it is on this build's vhconfigure and demo tree (--built: no
// package installs, no build), each of its steps then checked against a table: the
// command line it shows, its exit status and a key line of its output. README.md shows
// the same command lines, so a step that one names and the other does not fails too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "testing/patterns.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

struct DemoStep {
  std::string command;  // as the demo prints it after "$ "
  int status;
  std::string keyLine;  // a regular expression one whole output line matches; empty: no output at all
};

const std::vector<DemoStep> kSteps = {
    {"vhconfigure -V", 0, R"(Varnholt Fieldkit version 7\.9\.0\.200306)"},
    {"vhconfigure -g /modules/antimalware/scanType", 0, "2"},
    {"vhconfigure -g /modules/edr/installed", 0, "true"},
    {"vhconfigure -s /modules/antimalware/scanType=3", 0, ""},
    {"vhconfigure -g /modules/antimalware/scanType", 0, "3"},
    {"vhconfigure --print-modules", 0, "antimalware audit edr networkmonitor "},
    {"vhconfigure --check-feature Firewall", 0, "1"},
    {"vhconfigure --proxy-string", 0, R"(http://demo@proxy\.demo\.invalid:3128)"},
    {"vhconfigure --proxy-string --proxy-server http://proxy.example.invalid:8080 --proxy-user alice", 0,
     R"(http://alice@proxy\.example\.invalid:8080)"},
    {"vhconfigure -I install/etc/installer.xml -r /installer/path", 0, "/opt/velmora"},
    {"vhconfigure -I install/etc/installer.xml -w /installer/update/@ring=slow", 0, ""},
    {"vhconfigure -I install/etc/installer.xml --xml-full-path -r //@ring", 0, "/installer/update/@ring=slow"},
    {"vhconfigure --configure-quilleth", 0, "Configure quilleth key returned: 0"},
    // The relay key the step before wrote, encoded: 56 characters become 76.
    {"vhconfigure -I install/etc/generalSettings.xml -r 'string-length(/settings/key/@value)'", 0, "76"},
    {"echo 'hello from the demo' | vhconfigure --logger install/var/log/demo.log --logger-ident demo", 1, ""},
    {"tail -n 1 install/var/log/demo.log", 0, R"(.* demo\[[0-9]+\]\[[0-9]+\]: info: hello from the demo)"},
    // The distribution named by VELMORA_HOST_DISTRO_NAME below, not this machine's.
    {"vhconfigure --distro-pkgmgr", 0, "zypper"},
    {"vhconfigure --distro-pkgfmt", 0, "rpm"},
    {"vhconfigure --check-fanotify-exec", 0, "[01]"},
};

struct ShownStep {
  std::string command;
  std::vector<std::string> output;
  std::optional<int> status;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The demo's output cut into its steps: "$ <command>", the output, "[exit <n>]".
std::vector<ShownStep> stepsOf(const std::string& out) {
  std::vector<ShownStep> steps;
  const vhtest::Pattern exitLine(R"(\[exit ([0-9]+)\])");
  for (const std::string& line : linesOf(out)) {
    if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), {}, std::nullopt});
    } else if (steps.empty()) {
      continue;  // the heading
    } else if (auto m = exitLine.matchWhole(line); m && !steps.back().status) {
      steps.back().status = std::stoi(m->groups[1]);
    } else {
      steps.back().output.push_back(line);
    }
  }
  return steps;
}

// Every file below a folder with its content.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_regular_file() ? vhtest::readFile(entry.path()) : "<folder>";
  }
  return files;
}

TEST(Demo, EveryStepRunsOnACopyOfTheDemoTree) {
  const fs::path build = VH_BINARY_DIR;
  const fs::path demoTree = build / "demo-install";
  ASSERT_TRUE(fs::is_directory(demoTree / "var/tmp")) << "the build has no demo tree with var/tmp";
  const auto before = contentsOf(demoTree);

  vhtest::InstallTree tree;  // host roots, and an installation the demo must not use
  const fs::path tmp = tree.base() / "tmp";
  fs::create_directories(tmp);
  vhtest::RunOptions options;
  options.env = tree.environment(vhtest::InstallTree::PathMode::FakesThenSystem);
  options.env["TMPDIR"] = tmp.string();
  options.env["VELMORA_HOST_DISTRO_NAME"] = "sles";
  options.timeoutSeconds = 120;
  const auto result =
      vhtest::run({"/bin/bash", fs::path(VH_SOURCE_DIR) / "scripts/demo", "--built", build.string()}, options);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");

  const std::vector<ShownStep> steps = stepsOf(result.out);
  std::vector<std::string> shown, expected;
  for (const ShownStep& s : steps) shown.push_back(s.command);
  for (const DemoStep& s : kSteps) expected.push_back(s.command);
  ASSERT_EQ(shown, expected) << result.out;
  for (size_t i = 0; i < steps.size(); ++i) {
    const DemoStep& want = kSteps[i];
    const ShownStep& got = steps[i];
    SCOPED_TRACE(want.command);
    EXPECT_EQ(got.status, want.status);
    if (want.keyLine.empty()) {
      EXPECT_EQ(got.output, std::vector<std::string>{});
    } else {
      bool found = false;
      for (const std::string& line : got.output) found = found || vhtest::matchesWhole(line, want.keyLine);
      EXPECT_TRUE(found) << testing::PrintToString(got.output);
    }
  }

  // The run wrote only its own copy, and removed it; the installation of the
  // environment was not the one used.
  EXPECT_EQ(contentsOf(demoTree), before);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(fs::is_empty(tree.install() / "var/cache"));

  // The README shows the demo's command lines, each after "$ ", in the demo's order.
  std::vector<std::string> inReadme;
  for (const std::string& line : linesOf(vhtest::readFile(fs::path(VH_SOURCE_DIR) / "README.md")))
    if (line.starts_with("$ ")) inReadme.push_back(line.substr(2));
  EXPECT_EQ(inReadme, expected);
}

}  // namespace
