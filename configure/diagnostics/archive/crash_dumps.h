#pragma once
// The crash-dump section of the support archive: how the machine handles crashes and
// the newest core file of each product program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "configure/diagnostics/archive/crash_tables.h"
#include "configure/files/popen_command.h"

namespace velmora::configure {

struct CrashDumpOptions {
  std::filesystem::path root = "/";  // below it: core_pattern, abrt.conf, the dump folders
  std::string installDir;            // empty: the installation directory
  int64_t maxAgeSeconds = 30 * 24 * 3600;
  uint64_t maxTotalBytes = uint64_t{2} << 30;
  uint64_t folderListBytes = uint64_t{64} << 20;  // "crash_folders": its lines, then the cut line
  std::chrono::milliseconds commandTimeLimit = kCommandTimeLimit;  // of each folder's listing
  uint64_t* totalSize = &coreFilesTotalSize;  // the copied total, kept over the run
};

// Fills "sys_crashes" in the collection folder. Every failure is absorbed; a listing
// command that cannot be started says so on err.
void collectCrashDumps(const std::filesystem::path& collectionDir, std::ostream& err,
                       const CrashDumpOptions& options = {});

}  // namespace velmora::configure
