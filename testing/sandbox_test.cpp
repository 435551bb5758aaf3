/*
 * Runs shell scripts in a Sandbox and checks the outcome from outside: the exit code, stdout and
 * stderr that came back, what the upper layer holds, and that the host's own files stayed as they
 * were. Each test skips where Sandbox::unavailable() gives a reason.
 */
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vhtest {
namespace {
namespace fs = std::filesystem;

// The do/while(0) lets the macro stand as one statement; GTEST_SKIP returns from the test body.
#define SKIP_WITHOUT_SANDBOX()                                   \
  do {                                                           \
    if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why; \
  } while (0)

// Only the scrubbed variables reach the script, none of the host's.
RunOptions shellOptions() {
  RunOptions options;
  options.env = scrubbedEnvironment("/usr/bin:/bin");
  return options;
}

SandboxRun shell(const Sandbox& sandbox, const std::string& script, RunOptions options = shellOptions()) {
  return sandbox.run({"/bin/sh", "-c", script}, options);
}

TEST(Sandbox, WritesAtTheRootLandInTheThrowawayLayerOnly) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // exit 3 shows that the script's own exit code passes through the helper unchanged.
  const SandboxRun run = shell(sandbox,
                               "echo probe > /vh-sandbox-probe.ini; mkdir -p /etc/vh-sandbox; "
                               "echo nested > /etc/vh-sandbox/f; echo out; echo err >&2; exit 3");
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_EQ(run.result.exitCode, 3);
  EXPECT_EQ(run.result.out, "out\n");
  EXPECT_EQ(run.result.err, "err\n");
  EXPECT_EQ(sandbox.written("/vh-sandbox-probe.ini"), "probe\n");
  EXPECT_EQ(sandbox.written("/etc/vh-sandbox/f"), "nested\n");
  // The folder /etc/vh-sandbox is not listed, as writtenFiles() names only files and links.
  EXPECT_EQ(sandbox.writtenFiles(), (std::vector<std::string>{"/etc/vh-sandbox/f", "/vh-sandbox-probe.ini"}));
  EXPECT_FALSE(fs::exists("/vh-sandbox-probe.ini"));
  EXPECT_FALSE(fs::exists("/etc/vh-sandbox"));
  EXPECT_EQ(sandbox.written("/etc/passwd"), std::nullopt);
}

TEST(Sandbox, FixturesAreBoundOverFixedPaths) {
  SKIP_WITHOUT_SANDBOX();
  TempDir fixtures;
  const fs::path release = fixtures.write("os-release", "ID=fixture\n");
  fixtures.write("dir/a", "in a folder\n");
  Sandbox sandbox;
  sandbox.bind(release, "/etc/os-release");       // over an existing path
  sandbox.bind(fixtures / "dir", "/vh-fixture");  // over a missing one
  const std::string before = readFile("/etc/os-release");
  const SandboxRun run = shell(sandbox, "cat /etc/os-release /vh-fixture/a");
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_EQ(run.result.out, "ID=fixture\nin a folder\n");
  EXPECT_EQ(readFile("/etc/os-release"), before);
  // Empty even though /vh-fixture was missing: its mount point was made in the upper layer and is
  // left out; on failure the first stray path is printed.
  EXPECT_TRUE(sandbox.writtenFiles().empty()) << sandbox.writtenFiles().front();
}

TEST(Sandbox, PlacedFilesCanBeReplacedAndRemovalsShow) {
  SKIP_WITHOUT_SANDBOX();
  TempDir lower;
  const fs::path hostFile = lower.write("host.txt", "host\n");
  Sandbox sandbox;
  sandbox.place("/vh-placed.ini", "a=1\n", 0600);
  const SandboxRun run =
      shell(sandbox, "cat /vh-placed.ini; mv /vh-placed.ini /vh-moved.ini; rm '" + hostFile.string() + "'");
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "a=1\n");
  // The placed file lay only in the upper layer, so the move happened there: the old path is gone
  // and the new one holds the placed text.
  EXPECT_EQ(sandbox.written("/vh-placed.ini"), std::nullopt);
  EXPECT_EQ(sandbox.written("/vh-moved.ini"), "a=1\n");
  // rm of a host file leaves a whiteout in the upper layer while the host copy keeps its content.
  EXPECT_TRUE(sandbox.removed(hostFile));
  EXPECT_FALSE(sandbox.removed("/vh-moved.ini"));
  EXPECT_EQ(readFile(hostFile), "host\n");
}

TEST(Sandbox, ProcDevAndTheWorkingFolderAreThere) {
  SKIP_WITHOUT_SANDBOX();
  TempDir cwd;
  Sandbox sandbox;
  RunOptions options = shellOptions();
  options.workingDir = cwd.path().string();
  options.input = "from stdin\n";
  // pwd prints only if every check before it passed; cat then echoes the text fed on stdin.
  const SandboxRun run =
      shell(sandbox, "test -r /proc/self/status && test -c /dev/null && echo x > /dev/null && pwd && cat", options);
  ASSERT_FALSE(run.refused) << *run.refused;
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_EQ(run.result.out, cwd.path().string() + "\nfrom stdin\n");
}

TEST(Sandbox, AFailedSetUpIsReportedAndNothingRuns) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // The source does not exist, so the helper's bind step fails before the script can run.
  sandbox.bind("/nonexistent-vh-fixture", "/vh-missing-fixture");
  const SandboxRun run = shell(sandbox, "echo ran > /vh-ran");
  ASSERT_TRUE(run.refused);
  // The refusal names the failed step and its source, as the helper writes it.
  EXPECT_NE(run.refused->find("bind /nonexistent-vh-fixture"), std::string::npos) << *run.refused;
  EXPECT_EQ(sandbox.written("/vh-ran"), std::nullopt);
}

}  // namespace
}  // namespace vhtest
