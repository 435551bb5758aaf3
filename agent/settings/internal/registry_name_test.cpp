/*
 * Tests the name derived from a path, from a symbolic link, and from this test program's own
 * executable.
 */
#include "agent/settings/internal/registry_name.h"

#include <gtest/gtest.h>

#include "agent/settings/store_path.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// Only the last component counts, so the dot in "/a.d" is ignored. A trailing slash leaves an
// empty last component and so an empty name.
TEST(RegistryNameFromPath, IsTheFileNameWithoutItsExtension) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/opt/x/bin/vhaur", "vhaur"},
      {"/opt/x/bin/tool.bin", "tool"},
      {"/opt/x/bin/.hidden", ".hidden"},
      {"/a/b/archive.tar.gz", "archive.tar"},
      {"vhconfigure", "vhconfigure"},
      {"/a.d/prog", "prog"},
      {"/bin/name.", "name"},
      {"", ""},
      {"/dir/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(registryNameFromPath(c.path), c.name) << c.path;
}

TEST(ReadRegistryName, FollowsTheExecutableLinkOrGivesEmpty) {
  vhtest::TempDir tmp;
  // read_symlink reads only the link itself, so the target need not exist.
  fs::create_symlink("/opt/x/bin/vhaur", tmp / "exe");  // the target need not exist
  EXPECT_EQ(readRegistryName(tmp / "exe"), "vhaur");
  EXPECT_EQ(readRegistryName(tmp / "no-such-link"), "");
  EXPECT_EQ(settingsStoreFile("/opt/x", readRegistryName(tmp / "exe")), "/opt/x/var/cache/settings.vhaur.enc");
  // The empty name from an unreadable link leaves an empty part between the dots of the store file
  // name.
  EXPECT_EQ(settingsStoreFile("/opt/x", readRegistryName(tmp / "no-such-link")), "/opt/x/var/cache/settings..enc");
}

// This depends on the file name the test binary is built with.
TEST(DefaultRegistryName, IsThisProgramsName) { EXPECT_EQ(defaultRegistryName(), "agent_settings_test"); }

}  // namespace
}  // namespace velmora::agent
