// Installation-directory discovery in a real process: a probe program started as
// a child process (so this test runs in the native build only).
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// The real process: the SDK library preloaded into a probe program decides, and
// without it the probe's own location does, also through a symbolic link.
class InstallDirProcess : public testing::Test {
 protected:
  std::string probe(const vhtest::Environment& env, const std::string& program) {
    vhtest::RunOptions options;
    options.env = env;
    auto result = vhtest::run({program}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  }
  vhtest::TempDir tmp_;
};

TEST_F(InstallDirProcess, PreloadedSdkLibraryNamesTheDirectory) {
  fs::create_directories(tmp_ / "vh/lib");
  fs::copy_file(std::string(VH_BINARY_DIR) + "/testlib/libzqsdk.so", tmp_ / "vh/lib/libzqsdk.so");
  auto env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
  env["LD_PRELOAD"] = (tmp_ / "vh/lib/libzqsdk.so").string();
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  EXPECT_EQ(probe(env, std::string(VH_BINARY_DIR) + "/testlib/install_dir_probe"), (tmp_ / "vh").string() + "\n");
}

TEST_F(InstallDirProcess, ExecutableThroughALinkNamesTheDirectory) {
  fs::create_directories(tmp_ / "opt/vh/bin");
  fs::create_directories(tmp_ / "usr/bin");
  fs::copy_file(std::string(VH_BINARY_DIR) + "/testlib/install_dir_probe", tmp_ / "opt/vh/bin/vhaur");
  fs::create_symlink(tmp_ / "opt/vh/bin/vhaur", tmp_ / "usr/bin/vhaur");
  const auto env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
  EXPECT_EQ(probe(env, (tmp_ / "usr/bin/vhaur").string()), (tmp_ / "opt/vh").string() + "\n");
}

}  // namespace
}  // namespace velmora::agent
