// The collectors that copy the host's logs, configuration and history files.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/host/shell_quote.h"
#include "agent/log/log.h"
#include "agent/process/shell_command.h"
#include "configure/diagnostics/forensic/bounded_section.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/diagnostics/forensic/forensic_command.h"
#include "configure/diagnostics/forensic/forensic_files.h"
#include "configure/diagnostics/forensic/home_dot_files.h"
#include "configure/diagnostics/forensic/vpn_lines.h"
#include "configure/files/fd_copy.h"
#include "configure/files/held_listing.h"
#include "configure/files/popen_command.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;

namespace {

constexpr char kServiceLogs[] = "Service specific logs";
constexpr char kNginxLogs[] = "Service specific logs/nginx";
constexpr char kAutoruns[] = "Autoruns and services";
constexpr char kVariousFiles[] = "Various files and info";

constexpr char kRcFilesList[] = "ls -1 $(getent passwd | cut -d : -f 6 | sed 's:$:/.*rc:')";
constexpr char kHistoryList[] = "ls -1 $(getent passwd | cut -d : -f 6 | sed 's:$:/.bash_history:')";
constexpr char kVpnLines[] = "cat /var/log/syslog* | grep -i vpn";

bool startsWith(const std::string& name, const std::string& pattern) {
  return name.compare(0, pattern.size(), pattern) == 0;
}

// One entry of a listed folder: the folder's descriptor, the entry's name there and
// the path that names it in rows and logs.
struct ListedEntry {
  int folder;
  const std::string& name;
  const std::string& path;
};

// Calls visit with each entry of the folder, read as a stream from the descriptor the
// walk reached (never the whole listing held). A folder that cannot be listed (removed
// or unreadable meanwhile) is logged and skipped, like a source that does not exist; so
// is a name whose path would be too long to name.
void forEachEntry(const std::string& folder, const std::function<void(const ListedEntry&)>& visit) {
  const agent::UniqueFd fd = agent::openFolder(folder);
  if (!fd) {
    VH_ERROR(agent::kCasePackTag << "cannot list " << folder << ": " << std::strerror(errno));
    return;
  }
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  agent::FolderNames names(fd.get());
  for (std::string name; names.next(name);) {
    const std::string path = prefix + name;
    if (path.size() > kLongestPath) {
      VH_ERROR(agent::kCasePackTag << "skipped an entry of " << folder << ": its path is longer than "
                                   << kLongestPath << " bytes");
      continue;
    }
    visit({fd.get(), name, path});
  }
  if (names.error() != 0) VH_ERROR(agent::kCasePackTag << "cannot list " << folder << ": " << std::strerror(names.error()));
}

// Whether the entry is a folder, a link at it followed by the walk's rule.
bool isDirectory(const ListedEntry& entry) {
  struct stat st {};
  if (::fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode);
  agent::WalkedEntry walked;
  return agent::entryInFolder(entry.folder, entry.name, walked) &&
         agent::openWalkedEntry(walked, O_PATH | O_DIRECTORY);
}

// Whether ls -1 would name the home's entry, and nothing but its path: a regular file,
// a link followed by the walk's rule only (a trusted home's), and a link the rule does
// not follow, by its own name (as ls names a link to a file; a link to a folder would
// have it list the folder's entries). The later copy refuses such a link with its row.
bool isListedHomeFile(int homeFd, const std::string& name) {
  agent::WalkedEntry entry;
  struct stat st {};
  if (!agent::entryInFolder(homeFd, name, entry)) return false;
  if (const agent::UniqueFd held = agent::openWalkedEntry(entry, O_PATH))
    return ::fstat(held.get(), &st) == 0 && S_ISREG(st.st_mode);
  return errno == ELOOP && ::fstatat(homeFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }
std::string parentName(const std::string& path) { return fs::path(path).parent_path().filename().string(); }

// The files copied from one listed folder: at most a section's budget of them, past
// which the set ends with one row saying it was cut.
class ListedCopies {
 public:
  ListedCopies(CasePackCollector& collector, std::string folder)
      : collector_(collector), folder_(std::move(folder)) {}

  void copyFile(const ListedEntry& entry, const std::string& name) {
    if (cut_ || collector_.packFull()) return;
    const std::string to = collector_.destDir + "/" + folder_ + "/" + name;
    uint64_t copied = 0;
    const std::uint64_t room = collector_.sectionBudget() - used_;
    const int error = copyFileAt(entry.folder, entry.name, entry.path, to, collector_.roomFor(room), copied);
    if (error == EFBIG) {
      cut_ = true;
      collector_.writeTooLargeRow(entry.path, folder_, name, room);
      return;
    }
    used_ += copied;
    collector_.added(copied);
    collector_.writeToReport("Copy", "Copy " + entry.path, folder_, name, error == 0 ? 0 : 1);
  }

 private:
  CasePackCollector& collector_;
  std::string folder_;
  uint64_t used_ = 0;
  bool cut_ = false;
};

}  // namespace

void CasePackCollector::listHomeDotFilesWithRow(HomeDotFile kind, const std::vector<std::string>& homes,
                                                const std::string& command, const std::string& folder,
                                                const std::string& file) {
  // The shell hands ls each home's matches as arguments, and ls sorts its arguments:
  // past the budget, the first paths in that order are kept, within it.
  std::multiset<std::string> found;
  std::uint64_t bytes = 0;
  bool cut = false;
  for (const std::string& home : homes) {
    if (home.empty() || home.front() != '/') continue;
    const agent::UniqueFd fd = agent::openFolder(home);
    if (!fd) continue;  // ls is told nothing of it either: its error output is dropped
    agent::FolderNames names(fd.get());
    for (std::string name; names.next(name);) {
      if (!isHomeDotFileName(name, kind)) continue;
      std::string path = home + "/" + name;
      if (path.size() > kLongestPath || !isListedHomeFile(fd.get(), name)) continue;
      bytes += path.size() + 1;
      found.insert(std::move(path));
      while (bytes > budget_) {
        cut = true;
        const auto last = std::prev(found.end());
        bytes -= last->size() + 1;
        found.erase(last);
      }
    }
  }
  SectionFile out = openSectionFile(packPath(folder, file), true);
  int failure = out.fd ? 0 : out.error;
  for (const std::string& path : found) {
    if (!out.fd) break;
    appendWithinBudget(out, budget_, path + "\n");
  }
  // The paths kept fill the budget up to the next one's line.
  if (out.fd && cut) writeFdFully(out.fd.get(), kSectionCutLine, std::strlen(kSectionCutLine));
  if (failure == 0) failure = cut ? EFBIG : (found.empty() ? 2 : 0);
  writeToReport("ls", command, folder, file, failure);
}

std::vector<std::string> CasePackCollector::homeFolders() const {
  std::string passwd;
  agent::runShellCommand("getent passwd", passwd, commandTimeLimit_);
  return homeFoldersOfPasswd(passwd);
}

int CasePackCollector::collectServiceLogs() {
  if (fileExists(host_.path("/var/log/httpd-access.log"))) {
    ListedCopies copies(*this, kServiceLogs);
    forEachEntry(host_.path("/var/log/"), [&](const ListedEntry& entry) {
      for (const char* pattern : {"httpd-access.log", "httpd-error.log"}) {
        if (startsWith(entry.name, pattern) && !isDirectory(entry)) copies.copyFile(entry, entry.name);
      }
    });
  } else {
    for (const char* folder : {"/var/log/apache2", "/var/log/httpd"}) {
      const std::string from = host_.path(folder);
      if (fileExists(from)) copyTreeWithRow(from, kServiceLogs, lastComponent(from));
    }
  }

  for (const std::string& logPath : getExistingFilesFromFile(packPath(kServiceLogs, "nginx log paths.txt"))) {
    if (!makePackFolder(kNginxLogs)) {
      VH_ERROR(agent::kCasePackTag << "collectServiceLogs"
                                   << " failed due to folder creation " << kNginxLogs);
      return kCollectionFailed;
    }
    const fs::path log(logPath);
    const std::string prefix = log.filename().string();
    ListedCopies copies(*this, kNginxLogs);
    forEachEntry(log.parent_path().string(), [&](const ListedEntry& entry) {
      if (startsWith(entry.name, prefix) && !isDirectory(entry)) copies.copyFile(entry, entry.name);
    });
  }

  const std::string vpnFile = packPath(kServiceLogs, "vpn logs.txt");
  int status = 1;
  {
    // A log folder its group can write may hold a FIFO, a link or a file of any size
    // at such a name: each log is opened under the walk's rule and read in process,
    // within the bounds of the section.
    CloseOnExecOfstream out;
    out.open(vpnFile);
    if (const agent::UniqueFd logs = agent::openFolder(host_.path("/var/log")); logs && out.is_open()) {
      status = writeVpnLines(logs.get(), out).matched ? 0 : 1;
    }
    out.close();
  }
  if (uint64_t size = 0; fileSize(vpnFile, size) && size != 0) {
    added(size);  // bounded by its own budget, and counted in the pack's
    writeToReport("cat", kVpnLines, kServiceLogs, "vpn logs.txt", status);
  } else {
    deleteFile(vpnFile);
  }
  return 0;
}

int CasePackCollector::collectAutorunsAndServices() {
  VH_DEBUG(agent::kCasePackTag << "collectAutorunsAndServices");
  constexpr char kRcFiles[] = "all users rc files.txt";
  const std::vector<std::string> homes = homeFolders();
  listHomeDotFilesWithRow(HomeDotFile::RcFile, homes, kRcFilesList, kAutoruns, kRcFiles);
  // The accounts' own files are one set: an account can leave any number of them.
  CopiedSet rcFiles;
  for (const std::string& path : getExistingFilesFromFile(packPath(kAutoruns, kRcFiles))) {
    if (isHomeDotFile(path, homes, HomeDotFile::RcFile)) {
      copyFileWithRow(path, kAutoruns, parentName(path) + " " + lastComponent(path), rcFiles);
    }
  }
  for (const char* list : {"list of cron folders.txt", "list of rc folders.txt", "list of init folders.txt"}) {
    for (const std::string& path : getExistingFilesFromFile(packPath(kAutoruns, list))) {
      copyTreeWithRow(path, kAutoruns, lastComponent(path));
    }
  }
  return 0;
}

int CasePackCollector::collectVariousFilesAndInfo() {
  for (const char* file :
       {"/etc/passwd", "/etc/group", "/etc/login.defs", "/etc/shells", "/var/log/syslog", "/var/log/messages",
        "/var/log/auth.log", "/var/log/secure", "/var/log/boot.log", "/var/log/utmp", "/var/log/wtmp",
        "/var/log/kern.log", "/var/log/faillog", "/var/log/cron"}) {
    const std::string from = host_.path(file);
    if (fileExists(from)) copyFileWithRow(from, kVariousFiles, lastComponent(from));
  }

  constexpr char kHistories[] = "all users bash history files.txt";
  const std::vector<std::string> homes = homeFolders();
  listHomeDotFilesWithRow(HomeDotFile::BashHistory, homes, kHistoryList, kVariousFiles, kHistories);
  CopiedSet histories;
  for (const std::string& path : getExistingFilesFromFile(packPath(kVariousFiles, kHistories))) {
    if (isHomeDotFile(path, homes, HomeDotFile::BashHistory)) {
      copyFileWithRow(path, kVariousFiles, parentName(path) + " .bash_history", histories);
    }
  }

  ListedCopies etcCopies(*this, kVariousFiles);
  forEachEntry(host_.path("/etc/"), [&](const ListedEntry& entry) {
    for (const char* pattern : {"host", "sudoers"}) {
      if (startsWith(entry.name, pattern) && !isDirectory(entry)) etcCopies.copyFile(entry, entry.name);
    }
  });

  if (fileExists(host_.path("/etc/apt/"))) {
    ListedCopies aptCopies(*this, kVariousFiles);
    forEachEntry(host_.path("/etc/apt/"), [&](const ListedEntry& entry) {
      if (!startsWith(entry.name, "sources.list")) return;
      if (isDirectory(entry)) {
        if (packFull()) return;
        uint64_t copied = 0;
        const int error = copyDirectoryAt(entry.folder, entry.name, entry.path,
                                          destDir + "/" + kVariousFiles + "/" + entry.name, roomFor(sectionBudget()),
                                          &copied);
        added(copied);
        if (error == EFBIG) {
          writeTooLargeRow(entry.path, kVariousFiles, entry.name, sectionBudget());
        } else {
          writeToReport("Copy", "Copy " + entry.path, kVariousFiles, entry.name, error == 0 ? 0 : 1);
        }
      } else {
        aptCopies.copyFile(entry, entry.name);
      }
    });
  }
  return 0;
}

int CasePackCollector::collectCertificates() {
  int count = 0;
  for (const char* certificates : {"/etc/ssl/certs", "/etc/pki/tls/certs", "/etc/pki/CA/certs"}) {
    const std::string from = host_.path(certificates);
    if (!fileExists(from)) continue;
    ++count;
    const std::string folder = count == 1 ? std::string("Certificates") : "Certificates" + std::to_string(count);
    if (!makePackFolder(folder)) {
      VH_ERROR(agent::kCasePackTag << "collectCertificates"
                                   << " failed due to folder creation");
      return kCollectionFailed;
    }
    copyTreeWithRow(from, folder, "");
    runCommandWrapper("ls", "ls -l " + agent::shellQuote(from), folder, "certificates as listed on host.txt", false,
                      true);
  }
  return 0;
}

}  // namespace velmora::configure
