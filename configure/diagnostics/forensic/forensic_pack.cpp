#include "configure/diagnostics/forensic/forensic_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/install_dir.h"
#include "agent/log/host_name.h"
#include "agent/process/interrupt_guard.h"
#include "configure/action/exit_status.h"
#include "configure/action/result_output.h"
#include "configure/files/archive_tar.h"
#include "configure/files/collection_folder.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;

namespace {

// What the archive adds to the pack's name.
constexpr char kPackSuffix[] = ".tgz";

constexpr size_t kKeptPacks = 5;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A pack's last-write time, to the nanosecond.
using WriteTime = std::pair<time_t, long>;

struct Pack {
  std::string name;
  WriteTime written;
  dev_t device;
  ino_t inode;
};

// The entry name of folderFd when it is one of this tool's packs: a name that contains
// "CasePack" and ends in ".tgz" (the test is on the name, so that an installation below
// a folder named "CasePack..." keeps its other archives), a regular file of the
// effective user's with no other name. Links, folders and other accounts' files are
// neither counted nor removed.
std::optional<Pack> ownPack(int folderFd, const std::string& name) {
  if (name.empty() || name.find("CasePack") == std::string::npos || !endsWith(name, kPackSuffix)) return std::nullopt;
  struct stat st {};
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return std::nullopt;
  return Pack{name, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}, st.st_dev, st.st_ino};
}

// Removes the pack when its name still holds the file that was counted.
void removePack(int folderFd, const Pack& pack) {
  struct stat st {};
  if (::fstatat(folderFd, pack.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev != pack.device || st.st_ino != pack.inode || st.st_nlink != 1) return;
  ::unlinkat(folderFd, pack.name.c_str(), 0);
}

// Makes the archive beside the folder; false when tar failed or left none. What a
// failed tar left is removed, so that a broken archive never counts among the packs
// that are kept; whatever stood at the archive's name already (an earlier archive, a
// planted file or link) is not this run's and stays untouched (tar exit code -1: tar
// never ran).
bool archivePack(const CollectionFolder& folder, const std::string& packName, const std::string& archiveName,
                 std::ostream& err) {
  // The pack holds passwd, histories and sudoers: the archive is readable by its owner only.
  const TarResult tar = createTarArchive(folder.parent.get(), packName, archiveName, {.mode = 0600});
  const int status = tar.status;
  struct stat st {};
  if (tar.made && ::fstatat(folder.parent.get(), archiveName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  err << "Creating forensic artifacts archive failed; tar exit code: " << status << std::endl;
  return false;
}

}  // namespace

std::string packHostName() {
  std::string name = agent::hostNameOr(kUnknownHostName);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

PackRun currentPackRun() {
  PackRun run;
  run.install = agent::installPath();
  run.hostName = packHostName();
  run.time = static_cast<int64_t>(std::time(nullptr));
  return run;
}

int collectForensicArtifacts(const PackRun& run, const ToolStreams& streams) {
  const std::string tmpDir = run.install + "/var/tmp/";
  const std::string wanted = "varnholt_CasePack_" + run.hostName + "_" + std::to_string(run.time);

  // From before the folder exists: an interrupt ends the collectors' children and the
  // run between its steps; the folder and a half archive go, no older pack is removed.
  const agent::InterruptGuard guard;
  // Readable by its owner only, like everything below it. The exclusive creation is
  // what makes the folder this run's; a name taken first (a leftover, a second run in
  // the same second, another account's plant) gives the next free variant.
  CollectionFolder made = createFreshCollectionFolder(tmpDir + wanted, kPackSuffix, 0700);
  if (!made) {
    streams.err << "Folder " << tmpDir + wanted << " could not be created: " << made.error << std::endl;
    return kCollectionFailed;
  }
  const std::string& packName = made.name;
  const std::string dir = tmpDir + packName;
  // Each line is flushed: a reader through a pipe sees it when it is printed.
  streams.out << "Collecting forensic artifacts data at the following location: " << dir << std::endl;

  const CollectionFolder& folder = made;
  const std::string archiveName = packName + kPackSuffix;
  const std::string archive = dir + kPackSuffix;
  bool archived = false;
  // Whatever ends the run, an interrupt included, the pack folder does not outlive it.
  CollectionRun packRun(folder, "pack folder", dir, true);
  try {
    int result = folder.stillNamed() ? 0 : kCollectionFailed;
    if (result == 0) {
      CasePackCollector collector(run.host, kSectionBudget, run.commandTimeLimit, run.packBudget);
      result = collector.collectData(folder.heldForChildren());
    }
    agent::throwIfInterrupted();
    std::string why;
    if (result != 0) {
      streams.err << "Error in collecting forensic artifacts: " << result << std::endl;
      packRun.removeFolder(&why);
      return result;
    }

    archived = archivePack(folder, packName, archiveName, streams.err);
    if (archived) packRun.archiveKept(archive);
    agent::throwIfInterrupted();
    if (!packRun.removeFolder(&why)) {
      streams.err << "Failed to delete the temp folder after collecting the data: " << why << std::endl;
    }
    agent::throwIfInterrupted();
    keepNewestPacks(folder.parent.get(), kKeptPacks, archived ? archiveName : "");
  } catch (const agent::Interrupted& interrupt) {
    return packRun.endInterrupted(interrupt.signal(), streams.err);
  }
  if (!archived) return kActionFailed;
  // Success only for an archive that is still there once retention has run.
  struct stat kept {};
  if (::fstatat(folder.parent.get(), archiveName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(kept.st_mode)) {
    streams.err << "Creating forensic artifacts archive failed; tar exit code: 0" << std::endl;
    return kActionFailed;
  }
  // The archive is kept when its reader cannot learn where it is; the run fails then. A
  // stream that the start line failed is tried again, so that the failure has its reason.
  streams.out.clear();
  return endWithResult(streams.out, streams.err,
                       "The forensic artifacts archive was created at the following location: " + archive + '\n');
}

int handleForensicArtifacts(const ToolOptions&, const ToolStreams& streams) {
  return collectForensicArtifacts(currentPackRun(), streams);
}

void keepNewestPacks(const std::string& folder, size_t keep, const std::string& ownArchive) {
  const agent::UniqueFd dir = agent::openFolder(folder);
  if (dir) keepNewestPacks(dir.get(), keep, ownArchive);
}

void keepNewestPacks(int folder, size_t keep, const std::string& ownArchive) {
  // Keyed by write time: a pack whose time equals one already taken is not taken, and
  // so never removed. The archive of this run is taken first, so it counts among the
  // kept ones whatever the listing's order.
  std::map<WriteTime, Pack> packs;
  if (const std::optional<Pack> own = ownPack(folder, ownArchive)) packs.emplace(own->written, *own);
  agent::FolderNames names(folder);
  if (names.error() != 0) return;
  for (std::string name; names.next(name);) {
    if (name == ownArchive) continue;
    if (const std::optional<Pack> pack = ownPack(folder, name)) packs.emplace(pack->written, *pack);
  }
  for (auto it = packs.begin(); packs.size() > keep && it != packs.end();) {
    if (it->second.name == ownArchive) {
      ++it;
      continue;
    }
    removePack(folder, it->second);  // errors are ignored: the pack stays, still counted
    it = packs.erase(it);
  }
}

}  // namespace velmora::configure
