/*
 * Checks memory-map parsing and the order of discovery sources, using a temporary tree with fake
 * maps files and a link standing for the executable.
 */
#include "agent/host/install_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

TEST(InstallDirFromMaps, FindsTheSdkLibraryLine) {
  struct Case {
    const char* name;
    const char* maps;
    const char* expected;
  } cases[] = {
      {"plain", "7f00-7f01 r-xp 00000000 08:01 42 /opt/vh/lib/libzqsdk.so\n", "/opt/vh"},
      {"tabs_and_runs", "7f00-7f01\tr-xp 00000000  08:01   42\t\t/opt/a/lib/libzqsdk.so\n", "/opt/a"},
      {"first_of_two", "1-2 r 0 0 1 /one/lib/libzqsdk.so\n1-2 r 0 0 1 /two/lib/libzqsdk.so\n", "/one"},
      {"deleted_marker", "1-2 r 0 0 1 /opt/vh/lib/libzqsdk.so (deleted)\n", "/opt/vh"},
      {"other_library", "1-2 r 0 0 1 /opt/vh/lib/libzqsdk.so.1\n1-2 r 0 0 1 /opt/vh/lib/libc.so\n", ""},
      {"too_few_fields", "1-2 r 0 0 /opt/vh/lib/libzqsdk.so\n", ""},
      {"space_in_name", "1-2 r 0 0 1 /opt/my dir/lib/libzqsdk.so\n", ""},
      {"anonymous", "1-2 rw-p 0 0 0\n", ""},
  };
  // Each case gets a fresh stream, as the search consumes its input.
  for (const auto& c : cases) {
    std::istringstream in(c.maps);
    EXPECT_EQ(installDirFromMaps(in), c.expected) << c.name;
  }
}

class DiscoverInstallDir : public testing::Test {
 protected:
  void SetUp() override {
    // The caller's VHINSTALLPATH is saved so TearDown can put it back.
    if (const char* old = std::getenv("VHINSTALLPATH")) saved_ = old;
    fs::create_directories(tmp_ / "real/bin");
    tmp_.write("real/bin/prog", "");
    // exe stands for the executable link; its target real/bin/prog makes real the expected
    // fallback.
    fs::create_symlink(tmp_ / "real/bin/prog", tmp_ / "exe");
    tmp_.write("maps", "1-2 r 0 0 1 /from/maps/lib/libzqsdk.so\n");
    tmp_.write("empty-maps", "");
  }
  void TearDown() override {
    if (saved_)
      setenv("VHINSTALLPATH", saved_->c_str(), 1);
    else
      unsetenv("VHINSTALLPATH");
  }
  std::string discover(const char* env, const char* maps = "maps") {
    if (env)
      setenv("VHINSTALLPATH", env, 1);
    else
      unsetenv("VHINSTALLPATH");
    // Both sources are files in the temporary tree, so the result does not depend on this
    // process's own map.
    return discoverInstallDir(tmp_ / maps, tmp_ / "exe");
  }
  vhtest::TempDir tmp_;
  std::optional<std::string> saved_;
};

TEST_F(DiscoverInstallDir, EnvironmentWinsWhenItNamesADirectory) {
  fs::create_symlink(tmp_ / "real", tmp_ / "link");
  const std::string link = (tmp_ / "link").string();
  EXPECT_EQ(discover(link.c_str()), link);  // not made canonical
  const std::string slash = (tmp_ / "real").string() + "/";
  EXPECT_EQ(discover(slash.c_str()), slash);  // trailing slash kept
}

TEST_F(DiscoverInstallDir, FallsThroughToTheMapsThenTheExecutable) {
  const std::string file = (tmp_ / "maps").string();
  // A regular file in the variable is no directory, so the maps file decides.
  EXPECT_EQ(discover(file.c_str()), "/from/maps");
  EXPECT_EQ(discover("/nonexistent/dir"), "/from/maps");
  // With no library line, or no maps file at all, the link target two levels up is the answer.
  EXPECT_EQ(discover(nullptr, "empty-maps"), (tmp_ / "real").string());
  EXPECT_EQ(discover(nullptr, "no-such-maps"), (tmp_ / "real").string());
}

TEST_F(DiscoverInstallDir, UnresolvableExecutableFails) {
  fs::remove(tmp_ / "real/bin/prog");
  // A dangling exe link leaves nothing to fall back to, so canonical's error escapes.
  EXPECT_THROW(discover(nullptr, "empty-maps"), fs::filesystem_error);
}

}  // namespace
}  // namespace velmora::agent
