// vhconfigure's extended logging, run in a sandbox: it writes "/sdk_log.ini" at the
// root of the file system, which only a throwaway overlay of "/" may receive.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fake_service_manager.h"
#include "testing/sandbox.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

TEST(ToolLoggingSandbox, ExtendedLoggingWritesAndRemovesTheSdkIniAtTheRoot) {
  vhtest::InstallTree tree;
  vhtest::FakePrograms fakes{tree.bin()};
  tree.writeInstall("etc/quorind.json", R"({"log": {"level": "info"}})");
  if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
  vhtest::addServiceManager(fakes, "systemctl");
  tree.writeInstall("etc/qorva.ini", "Server = a\n");
  tree.writeInstall("var/lib/modules/qzr/base/.keep", "");
  const bool machineHadOne = fs::exists("/sdk_log.ini");
  vhtest::Sandbox sandbox;
  sandbox.bind(tree.bin(), tree.bin());  // the fakes' record reaches the test
  vhtest::RunOptions options;
  options.env = tree.environment();
  const std::string program = vhtest::builtProgram("vhconfigure");

  const vhtest::SandboxRun enable = sandbox.run({program, "--enablelogs=extended"}, options);
  ASSERT_FALSE(enable.refused) << *enable.refused;
  EXPECT_EQ(enable.result.exitCode, 0) << enable.result.err;
  EXPECT_EQ(sandbox.written("/sdk_log.ini"), "*=2\n");
  EXPECT_TRUE(sandbox.written(tree.install() / "var/lib/modules/qzr/base/qzr.ini").has_value());
  EXPECT_EQ(sandbox.written(tree.install() / "etc/qorva.ini"),
            "Server = a\nLogFile = " + tree.install().string() + "/var/log/qorva.log\n");

  const vhtest::SandboxRun disable = sandbox.run({program, "--disablelogs"}, options);
  ASSERT_FALSE(disable.refused) << *disable.refused;
  EXPECT_EQ(disable.result.exitCode, 0) << disable.result.err;
  EXPECT_EQ(sandbox.written("/sdk_log.ini"), std::nullopt);
  EXPECT_EQ(fs::exists("/sdk_log.ini"), machineHadOne) << "the machine's root was touched";
  const std::vector<std::string> stop = {"stop", "quorin"}, reset = {"reset-failed", "quorin-daemon"},
                                 start = {"start", "quorin"};
  EXPECT_EQ(fakes.arguments("systemctl"),
            (std::vector<std::vector<std::string>>{stop, reset, start, stop, reset, start}));
  EXPECT_FALSE(fs::exists(tree.install() / "var/log/events")) << "the runs wrote only into the throwaway layer";
}

// `--enablelogs=extended --fromFK 2>&1 | true`: an editor's message meets a pipe
// whose reader has gone while the service is stopped. The write fails, the edits go
// on and the service is started again.
TEST(ToolLoggingSandbox, AMessageIntoAPipeWithoutReaderDoesNotLeaveTheServiceStopped) {
  vhtest::InstallTree tree;
  vhtest::FakePrograms fakes{tree.bin()};
  if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
  tree.writeInstall("etc/quorind.json", R"({"log": {"level": "info"}})");
  tree.writeInstall("etc/stelkng/stelkng.jso", R"({"log": 1})");  // "failed to set the log level in ..."
  vhtest::addServiceManager(fakes, "systemctl");
  vhtest::Sandbox sandbox;
  sandbox.bind(tree.bin(), tree.bin());
  vhtest::RunOptions options;
  options.env = tree.environment();
  options.closeOutputAfter = "";  // closed before anything is written
  const vhtest::SandboxRun run = sandbox.run({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                              vhtest::builtProgram("vhconfigure"), "--enablelogs=extended", "--fromFK"},
                                             options);
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_EQ(run.result.signal, 0) << "ended by a signal";
  EXPECT_EQ(run.result.exitCode, 1) << "the agent configuration could not be edited";
  EXPECT_EQ(fakes.arguments("systemctl"), vhtest::kServiceStopStart);
  EXPECT_EQ(sandbox.written("/sdk_log.ini"), "*=2\n");
  EXPECT_EQ(sandbox.written(tree.install() / "etc/stelkng/stelkng.jso"), std::nullopt);
  const auto daemon = sandbox.written(tree.install() / "etc/quorind.json");
  ASSERT_TRUE(daemon.has_value());
  EXPECT_NE(daemon->find("debug"), std::string::npos) << *daemon;
}

}  // namespace
