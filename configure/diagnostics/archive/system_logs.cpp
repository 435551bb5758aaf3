#include "configure/diagnostics/archive/system_logs.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "agent/fs/folder_names.h"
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
};

// The mode `cp` gives a new copy (the source's permission bits less the umask), never
// wider than a copy may be.
mode_t copyMode(const struct stat& source) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return source.st_mode & kMostFileMode & ~mask;
}

void copyAsCp(agent::UniqueFd in, const struct stat& st, const fs::path& destination) {
  if (in) copyOpenedFile(in.get(), st, destination, copyMode(st), true);
}

// The folder's entries newest first, as `ls -t` lists them (ties by name).
std::vector<LogEntry> newestFirst(int folderFd) {
  std::vector<std::string> names;
  std::vector<LogEntry> entries;
  if (!agent::listFolderNames(folderFd, names)) return entries;
  for (const std::string& name : names) {
    struct stat st {};
    if (name.front() == '.' || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({name, st.st_mtim});
  }
  std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.name < b.name;
  });
  return entries;
}

}  // namespace

void copySystemLogs(const fs::path& hostRoot, const fs::path& collectionDir, const fs::path& sysDir) {
  if (const agent::UniqueFd logs = agent::openFolder(hostRoot / "var/log")) {
    const std::vector<LogEntry> entries = newestFirst(logs.get());
    for (const char* kind : kLogKinds) {
      size_t taken = 0;
      for (const LogEntry& entry : entries) {
        if (taken == kNewestPerKind) break;
        if (entry.name.find(kind) == std::string::npos) continue;
        ++taken;
        struct stat st {};
        agent::UniqueFd in = openSourceFileAt(logs.get(), entry.name, st);
        copyAsCp(std::move(in), st, collectionDir / entry.name);
      }
    }
  }
  std::error_code error;
  const fs::path tracing = sysDir / "kernel/tracing/trace";
  const fs::path trace = fs::exists(tracing, error) ? tracing : sysDir / "kernel/debug/tracing/trace";
  struct stat st {};
  agent::UniqueFd in = openSourceFile(trace, st);
  copyAsCp(std::move(in), st, collectionDir / "kernel_trace.txt");
}

}  // namespace velmora::configure
