// `last` and `lastlog`: the host's login records lie in /var/log, which the log
// daemon's group may write, so neither child is left to open what is planted there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/fs/path_walk.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/diagnostics/forensic/forensic_command.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

constexpr char kWtmp[] = "/var/log/wtmp";
constexpr char kLastlog[] = "/var/log/lastlog";

// Why lastlog may not read path, or 0 (with nothing in why) when it may: every folder
// on its way is one only root could change, and it is a regular file with one link.
int whyNotTrusted(const std::string& path, std::string& why) {
  agent::WalkedEntry entry;
  struct stat st {};
  if (!agent::walkToEntry(path, entry) || ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = std::strerror(errno);
    return errno;
  }
  if (!entry.wholePathTrusted || !entry.folderTrusted()) {
    why = "a folder on its way can be written by other accounts";
    return EPERM;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    why = "it is not a regular file with one link";
    return EPERM;
  }
  return 0;
}

}  // namespace

int CasePackCollector::runLoginRecords(const std::string& tool, const std::string& command, const std::string& folder,
                                       const std::string& outputFile) {
  if (!commandExists(tool)) return runCommandWrapper(tool, command, folder, outputFile, false, false);
  if (packFull()) return 0;
  std::string why;
  int refused = 0;
  const std::string records = host_.path(tool == "last" ? kWtmp : kLastlog);
  if (tool == "last") {
    // The file the tool holds, opened without blocking and by the rule (a regular file
    // with one link in a folder others can write), is the one `last` reads.
    struct stat st {};
    const agent::UniqueFd held = openSourceFile(records, st);
    const agent::UniqueFd inherited(held ? ::fcntl(held.get(), F_DUPFD, 10) : -1);  // without close-on-exec
    if (inherited) {
      const std::string line = "last -f " + agent::childNameOf(inherited.get()) + command.substr(4);
      return runAndReport(tool, command, line, folder, outputFile);
    }
    refused = errno == EINVAL || errno == EPERM || errno == ELOOP ? EPERM : errno;
    why = refused == EPERM ? "it is not a regular file with one link" : std::strerror(refused);
  } else {
    refused = whyNotTrusted(records, why);
    if (refused == 0) return runAndReport(tool, command, command, folder, outputFile);
  }
  {
    CloseOnExecOfstream out;
    out.open(packPath(folder, outputFile));
    out << tool << ": skipped: " << records << ": " << why << '\n';
  }
  summary << currentTimestamp() << ',' << tool << ',' << command << ",Failed," << std::strerror(refused) << ','
          << folder << '/' << outputFile << '\n';
  return 0;
}

}  // namespace velmora::configure
