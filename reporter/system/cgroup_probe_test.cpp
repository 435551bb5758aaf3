/*
 * Table-driven test of detectCgroupVersion. Each case writes proc/mounts, etc/mtab, both or
 * neither into a fresh fixture tree and checks the reported string. The cases cover both
 * hierarchies, each alone and neither, types and devices that only resemble cgroup2, the mtab
 * fallback, mounts taking precedence, and no table at all.
 */
#include <gtest/gtest.h>

#include <optional>

#include "reporter/system/environment_probes.h"
#include "testing/fixture_tree.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

// Ordinary mounts placed before the cgroup lines, so the scan has to pass over unrelated entries.
constexpr char kRoot[] = "/dev/sda1 / ext4 rw,relatime 0 0\nproc /proc proc rw,nosuid 0 0\n";

TEST(DetectCgroupVersion, FromTheMountTable) {
  struct Case {
    const char* name;
    std::optional<std::string> mounts;
    std::optional<std::string> mtab;
    std::string version;
  } cases[] = {
      {"both",
       std::string(kRoot) +
           "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\ncgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n",
       std::nullopt, "v2+v1"},
      {"only_v2", std::string(kRoot) + "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec 0 0\n", std::nullopt,
       "v2"},
      {"only_v1",
       std::string(kRoot) +
           "cgroup /sys/fs/cgroup/memory cgroup rw,memory 0 0\ncgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n",
       std::nullopt, "v1"},
      {"neither", kRoot, std::nullopt, "none"},
      {"type_only_begins_with_cgroup2", std::string(kRoot) + "x /mnt cgroup2fs rw 0 0\ny /mnt/b cgroupx rw 0 0\n",
       std::nullopt, "none"},
      {"device_named_cgroup2_is_not_the_type", std::string(kRoot) + "cgroup2 /mnt ext4 rw 0 0\n", std::nullopt, "none"},
      {"mtab_when_mounts_missing", std::nullopt, "cgroup /sys/fs/cgroup/pids cgroup rw 0 0\n", "v1"},
      {"mounts_preferred_over_mtab", std::string(kRoot) + "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n",
       "cgroup /a cgroup rw 0 0\n", "v2"},
      {"no_table", std::nullopt, std::nullopt, "failed"},
  };
  for (const Case& c : cases) {
    FixtureTree tree;
    if (c.mounts) tree.write("proc/mounts", *c.mounts);
    if (c.mtab) tree.write("etc/mtab", *c.mtab);
    // "unset" differs from every result, so each case proves detectCgroupVersion wrote the string,
    // "failed" included.
    std::string version = "unset";
    detectCgroupVersion(version, tree.paths());
    EXPECT_EQ(version, c.version) << c.name;
  }
}

}  // namespace
}  // namespace velmora::agent::kelvo
