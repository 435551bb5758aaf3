#pragma once
// The forensic pack run: a fresh folder under <install>/var/tmp, the collection into
// it, its archive beside it and the retention of the five newest packs.
#include <chrono>
#include <cstdint>
#include <string>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"

namespace velmora::configure {

// Where one run puts its pack, and the host it reads.
struct PackRun {
  std::string install;   // the installation directory
  std::string hostName;  // one path component
  int64_t time = 0;      // seconds since the epoch
  ForensicHost host;
  std::chrono::milliseconds commandTimeLimit = kCommandTimeLimit;  // of each command of the collection
  std::uint64_t packBudget = kPackBudget;                          // what the pack's sections hold together
};

// The run for this machine now: installPath, the host name and the current time.
PackRun currentPackRun();

// The host name for the pack's name: agent::hostName(), or kUnknownHostName when it
// cannot be read, with "/" replaced by "_" so that the name stays one path component.
std::string packHostName();

// 0 when the archive was made; kCollectionFailed when the folder cannot be prepared or the
// collection failed; kActionFailed when tar failed or left no archive. The pack's and the
// archive's locations go to out, failures to err.
int collectForensicArtifacts(const PackRun& run, const ToolStreams& streams);

// --forensic-artifacts: the run for this machine now; takes no value and no option.
int handleForensicArtifacts(const ToolOptions& options, const ToolStreams& streams);

// Deletes all but the `keep` newest packs directly in `folder`: regular files of the
// effective user's with one link, whose names contain "CasePack" and end in ".tgz".
// A pack whose write time equals that of one already counted is not counted, so it is
// never deleted. The entry named ownArchive (the archive this run made) counts among
// the kept ones and is never deleted, however old its time looks beside packs dated
// in the future. Every entry is looked at and removed relative to the folder's
// descriptor; deletion errors are ignored.
void keepNewestPacks(const std::string& folder, size_t keep = 5, const std::string& ownArchive = "");
// The same in the open folder.
void keepNewestPacks(int folder, size_t keep, const std::string& ownArchive);

}  // namespace velmora::configure
