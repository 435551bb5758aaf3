#include "configure/diagnostics/archive/system_logs.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogKinds[] = {"messages", "warn", "syslog", "dmesg"};
constexpr size_t kNewestPerKind = 2;

struct LogEntry {
  std::string name;
  struct timespec modified {};
  // Nobody but root (or the effective user) could have written it: its owner is one of
  // them and neither group nor others may write it.
  bool trusted = false;
  bool future = false;  // last written after the step began: a time set by hand
};

// The mode `cp` gives a new copy (the source's permission bits less the umask), never
// wider than a copy may be.
mode_t copyMode(const struct stat& source) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return source.st_mode & kMostFileMode & ~mask;
}

// A copy from a folder others can write holds at most bound bytes of its source.
std::uint64_t copyAsCp(agent::UniqueFd in, const struct stat& st, const fs::path& destination, std::uint64_t bound) {
  std::uint64_t taken = 0;
  if (in && copyOpenedFileBounded(in.get(), st, destination, copyMode(st), true, bound, taken) == 0) return taken;
  return 0;
}

// The folder's entries as `ls -t` lists them, newest first (ties by name). In a folder
// others can write, the files only root could have written come before all others and
// files dated in the future after them: another account's file with a time set ahead
// must not push the host's own logs out.
std::vector<LogEntry> newestFirst(int folderFd, bool folderTrusted) {
  std::vector<std::string> names;
  std::vector<LogEntry> entries;
  const time_t now = ::time(nullptr);
  if (!agent::listFolderNames(folderFd, names)) return entries;
  for (const std::string& name : names) {
    struct stat st {};
    if (name.front() == '.' || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool trusted = folderTrusted || (S_ISREG(st.st_mode) && st.st_nlink == 1 && agent::isOwnedByRootOrUs(st) &&
                                           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
    entries.push_back({name, st.st_mtim, trusted, !folderTrusted && st.st_mtim.tv_sec > now});
  }
  std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.trusted != b.trusted) return a.trusted;
    if (a.future != b.future) return b.future;
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.name < b.name;
  });
  return entries;
}

}  // namespace

std::uint64_t copySystemLogs(const fs::path& hostRoot, const fs::path& collectionDir, const fs::path& sysDir,
                             std::uint64_t fileBound) {
  std::uint64_t copied = 0;
  if (const agent::UniqueFd logs = agent::openFolder(hostRoot / "var/log")) {
    struct stat folder {};
    const bool trusted = ::fstat(logs.get(), &folder) == 0 && agent::isTrustedFolder(folder) &&
                         agent::isWhollyTrustedFolder(hostRoot / "var/log");
    const std::vector<LogEntry> entries = newestFirst(logs.get(), trusted);
    for (const char* kind : kLogKinds) {
      size_t taken = 0;
      for (const LogEntry& entry : entries) {
        if (taken == kNewestPerKind) break;
        if (entry.name.find(kind) == std::string::npos) continue;
        ++taken;
        struct stat st {};
        agent::UniqueFd in = openSourceFileAt(logs.get(), entry.name, st);
        copied += copyAsCp(std::move(in), st, collectionDir / entry.name, trusted ? UINT64_MAX : fileBound);
      }
    }
  }
  std::error_code error;
  const fs::path tracing = sysDir / "kernel/tracing/trace";
  const fs::path trace = fs::exists(tracing, error) ? tracing : sysDir / "kernel/debug/tracing/trace";
  struct stat st {};
  agent::UniqueFd in = openSourceFile(trace, st);
  return copied + copyAsCp(std::move(in), st, collectionDir / "kernel_trace.txt", fileBound);
}

}  // namespace velmora::configure
