// The service manager as vhconfigure finds it when PATH names no absolute folder:
// run in a sandbox, whose throwaway layer holds recording service managers at the
// system's own folders, so that nothing of the machine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "testing/fake_service_manager.h"
#include "testing/sandbox.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// An empty or relative PATH reads, in a shell, as the working folder: the service
// manager planted there must never run. A PATH left with no absolute, trusted folder
// searches nothing (not the system's folders, which it never named): no systemctl is
// found, the stop falls back to service, which is not found either, and the run fails.
// Only an unset PATH is left to the shell's own default, which finds the system's
// service.
TEST(ServiceSearchPathSandbox, APathWithNoFolderLeftFindsNothing) {
  if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
  vhtest::InstallTree tree;
  tree.writeInstall("etc/quorind.json", R"({"modules": []})");
  const vhtest::FakePrograms system(tree.base() / "system"), planted(tree.base() / "work");
  for (const char* name : {"systemctl", "service"}) {
    vhtest::addServiceManager(system, name);
    vhtest::addServiceManager(planted, name);
  }
  vhtest::Sandbox sandbox;
  sandbox.bind(tree.base(), tree.base());  // the records reach the test
  for (const char* folder : {"/usr/sbin/", "/usr/bin/"}) {
    for (const char* name : {"systemctl", "service"}) {
      sandbox.place(std::string(folder) + name, vhtest::readFile(system.dir() / name), 0755);
    }
  }
  const std::string program = vhtest::builtProgram("vhconfigure");

  struct Case {
    std::optional<std::string> path;  // nothing: unset
    bool succeeds;                    // else nothing of the system ran
  } cases[] = {{"", false}, {".", false}, {"rel::.", false}, {"/nonexistent", false}, {std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path.value_or("(unset)"));
    system.clearCalls();
    planted.clearCalls();
    vhtest::RunOptions options;
    options.env = tree.environment();
    if (c.path) {
      options.env["PATH"] = *c.path;
    } else {
      options.env.erase("PATH");
    }
    options.workingDir = planted.dir().string();
    options.timeoutSeconds = 20;
    const vhtest::SandboxRun run = sandbox.run({program, "--restart"}, options);
    ASSERT_FALSE(run.refused) << *run.refused;
    EXPECT_EQ(planted.calls(), std::vector<vhtest::FakeCall>{}) << "a program of the working folder ran";
    EXPECT_EQ(system.arguments("systemctl"), vhtest::ServiceCalls{}) << "systemctl is not looked for by default";
    if (c.succeeds) {
      EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
      EXPECT_NE(system.arguments("service"), vhtest::ServiceCalls{});
    } else {
      EXPECT_NE(run.result.exitCode, 0) << run.result.err;
      EXPECT_EQ(system.arguments("service"), vhtest::ServiceCalls{}) << "the system's folders were searched";
    }
  }
}

}  // namespace
