/*
 * Checks detectWsl case by case against fixture trees and a set or unset WSL_DISTRO_NAME. It then
 * checks the once-only caching of WslDetection under concurrent callers.
 */
#include "reporter/system/wsl_detection.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

struct WslCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::optional<std::string> distro;
  bool detected;
};

void PrintTo(const WslCase& c, std::ostream* out) { *out << c.name; }

class DetectWsl : public ::testing::TestWithParam<WslCase> {};

TEST_P(DetectWsl, FromInteropEntryKernelTextOrDistroName) {
  const WslCase& c = GetParam();
  FixtureTree tree(c.files);
  // An absent distro value unsets the variable, so the host's own environment cannot decide the
  // case.
  vhtest::ScopedEnv distro("WSL_DISTRO_NAME", c.distro);
  EXPECT_EQ(detectWsl(tree.paths()), c.detected);
}

// A plain kernel line with no WSL marker.
const std::string kPlainVersion = "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org) #1 SMP\n";

// Traced: "-WSL2" lower-cases to "-wsl2" and matches, and "-Wsl1x" in osrelease matches on
// "-wsl1". "WSL2" without a hyphen and "-WSL" without a digit do not match. A match on the second
// line of version is missed, because only first lines are read.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectWsl,
    ::testing::Values(
        WslCase{"nothing",
                {{"proc/version", kPlainVersion}, {"proc/sys/kernel/osrelease", "6.1.0-13-amd64\n"}},
                std::nullopt,
                false},
        WslCase{"interop_entry", {{"proc/sys/fs/binfmt_misc/WSLInterop", "enabled\n"}}, std::nullopt, true},
        WslCase{"version_upper_case",
                {{"proc/version", "Linux version 5.15.90.1-microsoft-standard-WSL2 (gcc)\n"}},
                std::nullopt,
                true},
        WslCase{"release_mixed_case",
                {{"proc/version", kPlainVersion}, {"proc/sys/kernel/osrelease", "4.4.0-19041-Microsoft-Wsl1x\n"}},
                std::nullopt,
                true},
        WslCase{"no_hyphen", {{"proc/version", "Linux version 5.15 microsoft WSL2\n"}}, std::nullopt, false},
        WslCase{"no_digit", {{"proc/version", "Linux version 5.15-microsoft-WSL\n"}}, std::nullopt, false},
        WslCase{"only_first_line_counts", {{"proc/version", kPlainVersion + "x-wsl2\n"}}, std::nullopt, false},
        WslCase{"distro_name", {}, "Ubuntu", true},
        WslCase{"empty_distro_name", {{"proc/version", kPlainVersion}}, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight threads race for the first detection. Removing the interop entry afterwards must not
// change the cached answer.
TEST(WslDetectionOnce, DetectsOnceAndAnswersTheSameToConcurrentCallers) {
  FixtureTree tree(testing::Files{{"proc/sys/fs/binfmt_misc/WSLInterop", ""}});
  vhtest::ScopedEnv distro("WSL_DISTRO_NAME", std::nullopt);
  WslDetection detection(tree.paths());
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 8; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return detection.detectWslOnce(); }));
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  std::filesystem::remove(tree / "proc/sys/fs/binfmt_misc/WSLInterop");
  EXPECT_TRUE(detection.detectWslOnce());  // not detected again
  EXPECT_TRUE(detection.wslDetected());
  // firstReport is independent of detection and answers true exactly once.
  EXPECT_TRUE(detection.firstReport());
  EXPECT_FALSE(detection.firstReport());
}

}  // namespace
}  // namespace velmora::agent::kelvo
