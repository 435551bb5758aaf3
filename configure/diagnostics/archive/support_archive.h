#pragma once
// --deliverall: collects what support needs about the machine and the product into
// one gzip-compressed tar archive below the installation's var/tmp, and afterwards
// may switch product logging off and delete the logs, with the service stopped
// around that.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "agent/host/host_dirs.h"
#include "configure/action/exit_status.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/files/popen_command.h"

namespace velmora::configure {

// The product service and logging control the archive relies on.
struct ArchiveServices {
  std::function<int()> stop;             // 0 on success
  std::function<int()> start;            // 0 on success
  std::function<bool()> loggingActive;   // whether switching debug logging off is a change
  std::function<void()> disableLogging;  // result not used
};

// The services of this machine, their service manager writing to the streams; a failed
// edit of switching logging off says so on streams.err.
ArchiveServices productArchiveServices(const ToolStreams& streams);

// What the whole collection may copy: a real installation's product logs at their
// largest configured rotation (10 files of 100 MiB) still fit whole beside the rest,
// and what others can plant stays within a bound of the disk var/tmp is on.
inline constexpr std::uint64_t kCollectionByteBudget = std::uint64_t{2} << 30;

struct ArchiveEnvironment {
  std::string installDir;  // empty: the installation directory
  std::filesystem::path hostRoot = agent::hostRootDir();
  bool hostRootIsMounted = agent::hostRootIsMounted();
  std::filesystem::path crashRoot = "/";  // core_pattern, abrt.conf and the dump folders
  std::filesystem::path vhLogging = "/VHLogging";
  std::filesystem::path rootVhLogging = "/root/VHLogging";
  std::chrono::milliseconds startWait{10000};  // after a successful start
  std::chrono::milliseconds commandTimeLimit = kCommandTimeLimit;  // of each command of the collection
  // The most one file copied from a folder others can write gives the collection (cut
  // there with kSectionCutLine), and what the copies take together.
  std::uint64_t fileBound = kSectionByteBudget;
  std::uint64_t collectionBudget = kCollectionByteBudget;
  std::istream* in = &std::cin;
  std::ostream* out = nullptr;  // the caller's streams: never null
  std::ostream* err = nullptr;
  ArchiveServices services;
};

// Runs the whole action and returns its status: 0, kActionFailed for its own failures, or
// a failed service stop's status.
int createSupportArchive(bool archiveDefault, bool archiveKeep, const ArchiveEnvironment& environment);

// --deliverall[=default|keep] on this machine, writing through streams.
int handleDeliverAll(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
