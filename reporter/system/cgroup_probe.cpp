// Which control-group hierarchy is mounted, from the mount table.
#include <mntent.h>
#include <stdio.h>

#include <cstring>
#include <memory>
#include <string>

#include "reporter/system/environment_probes.h"

namespace velmora::agent::kelvo {

namespace {

// Deleter for the unique_ptr below: endmntent closes the table on every return path.
struct MountTableCloser {
  void operator()(FILE* table) const { endmntent(table); }
};
using MountTable = std::unique_ptr<FILE, MountTableCloser>;

MountTable openMountTable(const SystemPaths& paths) {
  MountTable table(setmntent((paths.proc / "mounts").c_str(), "r"));
  // mtab is tried only when <proc>/mounts cannot be opened; an openable mounts file wins even if
  // it lists no cgroup.
  if (!table) table.reset(setmntent((paths.etc / "mtab").c_str(), "r"));
  return table;
}

}  // namespace

void detectCgroupVersion(std::string& cgroupVersion, const SystemPaths& paths) {
  MountTable table = openMountTable(paths);
  if (!table) {
    // "failed" means no table could be opened, unlike "none", which means a table with no cgroup
    // mount.
    cgroupVersion = "failed";
    return;
  }
  bool v1 = false;
  bool v2 = false;
  mntent entry{};
  char buffer[4096];
  while (getmntent_r(table.get(), &entry, buffer, sizeof buffer) != nullptr) {
    // An exact match on the type field, so cgroup2fs, cgroupx or a device named cgroup2 count as
    // nothing.
    if (std::strcmp(entry.mnt_type, "cgroup2") == 0)
      v2 = true;
    else if (std::strcmp(entry.mnt_type, "cgroup") == 0)
      v1 = true;
  }
  table.reset();
  if (v2 && v1)
    cgroupVersion = "v2+v1";
  else if (v1)
    cgroupVersion = "v1";
  else if (v2)
    cgroupVersion = "v2";
  else
    cgroupVersion = "none";
}

}  // namespace velmora::agent::kelvo
