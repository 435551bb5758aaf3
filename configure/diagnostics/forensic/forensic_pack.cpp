#include "configure/diagnostics/forensic/forensic_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <system_error>

#include "agent/host/install_dir.h"
#include "configure/action/exit_status.h"
#include "configure/files/archive_tar.h"
#include "configure/files/collection_folder.h"

namespace velmora::configure {
namespace fs = std::filesystem;

namespace {

constexpr size_t kHostNameBuffer = 1024;
constexpr size_t kKeptPacks = 5;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Makes the archive; false when tar failed or left none. What a failed tar left is
// removed, so that a broken archive never counts among the packs that are kept;
// whatever stood at the archive's name already (an earlier archive, a planted file or
// link) is not this run's and stays untouched (tar exit code -1: tar never ran).
bool archivePack(const std::string& tmpDir, const std::string& packName, const std::string& archive,
                 std::ostream& err) {
  // The pack holds passwd, histories and sudoers: the archive is readable by its owner only.
  const TarResult tar = createTarArchive(tmpDir, packName, archive, {.mode = 0600, .listFiles = false});
  const int status = tar.status;
  std::error_code ec;
  if (tar.made && fs::exists(archive, ec)) return true;
  err << "Creating forensic artifacts archive failed; tar exit code: " << status << '\n';
  return false;
}

}  // namespace

std::string packHostName() {
  char buffer[kHostNameBuffer] = {};
  std::string name = ::gethostname(buffer, sizeof buffer - 1) == 0 ? buffer : "localhost.localdomain";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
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
  const std::string packName = "varnholt_CasePack_" + run.hostName + "_" + std::to_string(run.time);
  const std::string dir = tmpDir + packName;

  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    streams.err << "Folder " << packName << " already exists under " << tmpDir << '\n';
    return kCollectionFailed;
  }
  // Readable by its owner only, like everything below it.
  if (const CollectionFolder made = createCollectionFolder(dir, 0700); !made) {
    streams.err << "Folder " << dir << " could not be created: " << made.error << '\n';
    return kCollectionFailed;
  }
  streams.out << "Collecting forensic artifacts data at the following location: " << dir << '\n';

  int result = 0;
  {
    CasePackCollector collector(run.host);
    result = collector.collectData(dir);
  }
  std::error_code ec;
  if (result != 0) {
    streams.err << "Error in collecting forensic artifacts: " << result << '\n';
    fs::remove_all(dir, ec);
    return result;
  }

  const std::string archive = dir + ".tgz";
  const bool archived = archivePack(tmpDir, packName, archive, streams.err);
  fs::remove_all(dir, ec);
  if (ec) streams.err << "Failed to delete the temp folder after collecting the data: " << ec.message() << '\n';
  keepNewestPacks(run.install + "/var/tmp", kKeptPacks, archived ? packName + ".tgz" : "");
  if (!archived) return kActionFailed;
  // Success only for an archive that is still there once retention has run.
  struct stat made {};
  if (::lstat(archive.c_str(), &made) != 0 || !S_ISREG(made.st_mode)) {
    streams.err << "Creating forensic artifacts archive failed; tar exit code: 0\n";
    return kActionFailed;
  }
  streams.out << "The forensic artifacts archive was created at the following location: " << archive << '\n';
  return 0;
}

int handleForensicArtifacts(const ToolOptions&, const ToolStreams& streams) {
  return collectForensicArtifacts(currentPackRun(), streams);
}

void keepNewestPacks(const std::string& folder, size_t keep, const std::string& ownArchive) {
  // Packs of equal times each count: a map would drop all but one of them, and
  // those dropped would never be removed.
  std::multimap<fs::file_time_type, fs::path> packs;
  bool ownFound = false;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    // The test is on the file name: an installation below a folder named "CasePack..."
    // must keep its other archives.
    const std::string name = entries->path().filename().string();
    if (name.find("CasePack") == std::string::npos || !endsWith(name, ".tgz")) continue;
    std::error_code entryError;
    if (!entries->is_regular_file(entryError) || entries->is_symlink(entryError)) continue;
    if (name == ownArchive) {
      ownFound = true;  // counts among those kept, whatever the times of the others say
      continue;
    }
    const auto written = fs::last_write_time(entries->path(), entryError);
    if (!entryError) packs.emplace(written, entries->path());
  }
  const size_t keepOthers = ownFound ? (keep > 0 ? keep - 1 : 0) : keep;
  while (packs.size() > keepOthers) {
    fs::remove(packs.begin()->second, ec);
    packs.erase(packs.begin());
  }
}

}  // namespace velmora::configure
