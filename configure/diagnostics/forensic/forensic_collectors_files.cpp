// The collectors that copy the host's logs, configuration and history files.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "agent/host/path_walk.h"
#include "agent/host/shell_command.h"
#include "agent/host/shell_quote.h"
#include "agent/log/log.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/diagnostics/forensic/forensic_command.h"
#include "configure/diagnostics/forensic/forensic_files.h"
#include "configure/diagnostics/forensic/home_dot_files.h"
#include "configure/diagnostics/forensic/vpn_lines.h"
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

// Calls visit with each entry of the folder. A folder that cannot be listed (removed
// or unreadable meanwhile) is logged and skipped, like a source that does not exist.
void forEachEntry(const std::string& folder, const std::function<void(const fs::directory_entry&)>& visit) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) visit(*entries);
  if (ec) VH_ERROR(agent::kCasePackTag << "cannot list " << folder << ": " << ec.message());
}

bool isDirectory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }
std::string parentName(const std::string& path) { return fs::path(path).parent_path().filename().string(); }

}  // namespace

std::vector<std::string> CasePackCollector::homeFolders() const {
  std::string passwd;
  agent::runShellCommand("getent passwd", passwd);
  return homeFoldersOfPasswd(passwd);
}

int CasePackCollector::collectServiceLogs() {
  if (fileExists(host_.path("/var/log/httpd-access.log"))) {
    forEachEntry(host_.path("/var/log/"), [&](const fs::directory_entry& entry) {
      const std::string name = entry.path().filename().string();
      for (const char* pattern : {"httpd-access.log", "httpd-error.log"}) {
        if (startsWith(name, pattern) && !isDirectory(entry))
          copyFileWithRow(entry.path().string(), kServiceLogs, name);
      }
    });
  } else {
    for (const char* folder : {"/var/log/apache2", "/var/log/httpd"}) {
      const std::string from = host_.path(folder);
      if (fileExists(from)) copyTreeWithRow(from, kServiceLogs, lastComponent(from));
    }
  }

  for (const std::string& logPath : getExistingFilesFromFile(packPath(kServiceLogs, "nginx log paths.txt"))) {
    if (!createDirectory(destDir + "/" + kNginxLogs)) {
      VH_ERROR(agent::kCasePackTag << "collectServiceLogs"
                                   << " failed due to folder creation " << kNginxLogs);
      return kCollectionFailed;
    }
    const fs::path log(logPath);
    const std::string prefix = log.filename().string();
    forEachEntry(log.parent_path().string(), [&](const fs::directory_entry& entry) {
      const std::string name = entry.path().filename().string();
      if (startsWith(name, prefix) && !isDirectory(entry)) copyFileWithRow(entry.path().string(), kNginxLogs, name);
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
    writeToReport("cat", kVpnLines, kServiceLogs, "vpn logs.txt", status);
  } else {
    deleteFile(vpnFile);
  }
  return 0;
}

int CasePackCollector::collectAutorunsAndServices() {
  VH_DEBUG(agent::kCasePackTag << "collectAutorunsAndServices");
  constexpr char kRcFiles[] = "all users rc files.txt";
  listWithRow(kRcFilesList, kAutoruns, kRcFiles);
  const std::vector<std::string> homes = homeFolders();
  for (const std::string& path : getExistingFilesFromFile(packPath(kAutoruns, kRcFiles))) {
    if (isHomeDotFile(path, homes, HomeDotFile::RcFile)) {
      copyFileWithRow(path, kAutoruns, parentName(path) + " " + lastComponent(path));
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
  listWithRow(kHistoryList, kVariousFiles, kHistories);
  const std::vector<std::string> homes = homeFolders();
  for (const std::string& path : getExistingFilesFromFile(packPath(kVariousFiles, kHistories))) {
    if (isHomeDotFile(path, homes, HomeDotFile::BashHistory)) {
      copyFileWithRow(path, kVariousFiles, parentName(path) + " .bash_history");
    }
  }

  forEachEntry(host_.path("/etc/"), [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    for (const char* pattern : {"host", "sudoers"}) {
      if (startsWith(name, pattern) && !isDirectory(entry)) copyFileWithRow(entry.path().string(), kVariousFiles, name);
    }
  });

  if (fileExists(host_.path("/etc/apt/"))) {
    forEachEntry(host_.path("/etc/apt/"), [&](const fs::directory_entry& entry) {
      const std::string name = entry.path().filename().string();
      if (!startsWith(name, "sources.list")) return;
      if (isDirectory(entry))
        copyTreeWithRow(entry.path().string(), kVariousFiles, name);
      else
        copyFileWithRow(entry.path().string(), kVariousFiles, name);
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
    if (!createDirectory(destDir + "/" + folder)) {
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
