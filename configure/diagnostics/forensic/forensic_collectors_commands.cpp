// The collectors that run listing and query commands into the pack.
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string_view>

#include "agent/host/shell_quote.h"
#include "agent/log/log.h"
#include "agent/process/interrupt_guard.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/diagnostics/forensic/file_sums.h"
#include "configure/diagnostics/forensic/forensic_command.h"
#include "configure/diagnostics/forensic/forensic_files.h"

namespace velmora::configure {
namespace {

constexpr char kFileListings[] = "File Listings";
constexpr char kNetworkInfo[] = "Network info";
constexpr char kSystemInfo[] = "Various system info bits";

struct PackageQuery {
  const char* tool;
  const char* command;
  const char* outputFile;
};

constexpr PackageQuery kPackageQueries[] = {
    {"apt", "apt list --installed", "apt list.txt"},
    {"dpkg", "dpkg -l", "dpkg list.txt"},
    {"dnf", "dnf list installed", "dnf list.txt"},
    {"yum", "yum list installed", "yum list.txt"},
    {"rpm", "rpm -qa", "rpm list.txt"},
    {"zypper", "zypper search -i", "zypper list.txt"},
    {"tdnf", "tdnf list installed", "tdnf list.txt"},
};

// The SHA-256 pass as its row names it: find's pruning of /dev, /sys and /proc,
// bounded by the timeout program, each file found handed to sha256sum.
constexpr char kSha256Command[] =
    "timeout -s TERM -k 2s 45m find / \\( -type d -path '/dev' -o -path '/sys' -o -path '/proc' \\) -prune -o "
    "-type f -size -5M -size +0M -exec sha256sum \"{}\" +";
// What runs: the same find lists the files into a pipe, and they are hashed in
// process (file_sums.h), never opened by a child through their paths.
constexpr char kSha256ListCommand[] =
    "timeout -s TERM -k 2s 45m find / \\( -type d -path '/dev' -o -path '/sys' -o -path '/proc' \\) -prune -o "
    "-type f -size -5M -size +0M -print0";
constexpr char kSha256File[] = "sha256sum for files under 5M.txt";
constexpr auto kSha256TimeLimit = std::chrono::minutes(45);
// The pass's shell is killed this long after the pass's limit, should the timeout
// program not have ended it by then (it kills find 2 s after its TERM).
constexpr auto kSha256LimitMargin = std::chrono::minutes(1);
constexpr int kTimedOut = 124;  // the timeout program's status

}  // namespace

int CasePackCollector::collectInstalledPackages() {
  const std::string folder = "Installed packages";
  const std::string path = destDir + "/" + folder;
  if (!makePackFolder(folder)) {
    VH_ERROR(agent::kCasePackTag << "directory was not created -> " << path);
    return kCollectionFailed;
  }
  for (const PackageQuery& query : kPackageQueries) {
    if (commandExists(query.tool)) runCommandWrapper(query.tool, query.command, folder, query.outputFile, false, true);
  }
  return 0;
}

std::optional<std::string> CasePackCollector::commandPath(const std::string& tool) {
  const std::string found = destDir + "/tmp";
  if (runCommand("command -v " + agent::shellQuote(tool) + " > " + agent::shellQuote(found) + " 2>&1", "",
                 sectionBudget(), commandTimeLimit()) != 0) {
    VH_ERROR(agent::kCasePackTag << "commandPath"
                                 << ": " << tool << " does not exist on host");
    return std::nullopt;
  }
  std::optional<std::string> result;
  {
    std::ifstream in(found);
    std::string line;
    if (in && std::getline(in, line) && fileExists(line)) {
      VH_TRACE(agent::kCasePackTag << "commandPath"
                                   << " 92: " << line);
      result = line;
    }
  }
  deleteFile(found);
  return result;
}

int CasePackCollector::collectFileListings() {
  VH_DEBUG(agent::kCasePackTag << "collectFileListings");
  const std::string listing = packPath(kFileListings, "recursive listing.txt");
  int failure = runCommand("ls -laR /", listing, sectionBudget(), commandTimeLimit());
  // ls reports unreadable folders with a non-zero code; a listing that came is a
  // success, unless it was cut at its budget or its time limit.
  if (uint64_t size = 0; failure != EFBIG && failure != kCommandTimedOut && fileSize(listing, size) && size != 0)
    failure = 0;
  writeToReport("ls", "ls -laR /", kFileListings, "recursive listing.txt", failure);

  runCommandWrapper("tree", "tree / -d -L 2", kFileListings, "recursivetree.txt", true, false);

  const auto started = std::chrono::steady_clock::now();
  const std::string sums = packPath(kFileListings, kSha256File);
  const std::string commandLine = kSha256ListCommand;
  const std::optional<std::string> shell = commandPath("sh");
  if (!shell) {
    VH_ERROR(agent::kCasePackTag << "Error running commandPath for "
                                 << "sh");
    VH_ERROR(agent::kCasePackTag << "Error running " << commandLine);
    return kCollectionFailed;
  }
  CloseOnExecOfstream out;
  out.open(sums);
  // find's list and its messages are taken as they come, each path hashed as it is
  // named; once the pass has ended the rest is not read.
  Sha256Pass pass(out, started + kSha256TimeLimit);
  // An interrupt ends the pass at the next piece: timeout leads a process group of its
  // own, which the interrupt's end of the shell's group does not reach.
  std::optional<int> status = runCommandWithSigchild(
      *shell, commandLine,
      [&](int stream, std::string_view data) {
        if (agent::interrupted()) return false;
        return stream == 1 ? pass.addList(data) : pass.addMessages(data);
      },
      kSha256TimeLimit + kSha256LimitMargin);
  if (!status) {
    VH_ERROR(agent::kCasePackTag << "Error running " << commandLine);
    return kCollectionFailed;
  }
  // Statuses as find -exec sha256sum under timeout gives them; a pass cut at its
  // budget is incomplete as one whose file failed.
  const SumsResult summed = pass.finish();
  if (summed.timedOut || std::chrono::steady_clock::now() >= started + kSha256TimeLimit) {
    status = kTimedOut;
  } else if (summed.cut || (*status == 0 && !summed.allSummed)) {
    status = 1;
  }
  out.close();
  // Bounded by its own budget, and counted in the pack's.
  if (uint64_t size = 0; fileSize(sums, size)) added(size);
  writeToReport("sha256sum", kSha256Command, kFileListings, kSha256File, *status);
  return 0;
}

int CasePackCollector::collectNetworkInfo() {
  VH_DEBUG(agent::kCasePackTag << "collectNetworkInfo");
  const bool ifconfig = commandExists("ifconfig");
  runCommandWrapper("ifconfig", "ifconfig -a", kNetworkInfo, "ifconfig.txt", false, ifconfig);
  if (ifconfig) {
    const bool netstat = commandExists("netstat");
    for (const char* option : {"-p", "-s", "-ie", "-tulpn"}) {
      const std::string command = std::string("netstat ") + option;
      runCommandWrapper("netstat", command, kNetworkInfo, command + ".txt", false, netstat);
    }
  } else {
    const bool ip = commandExists("ip");
    for (const char* command : {"ip a s", "ip -s link"}) {
      runCommandWrapper("ip", command, kNetworkInfo, "interfaces counters and ip addresses.txt", false, ip);
    }
  }
  runCommandWrapper("cat", "cat /proc/net/snmp*", kNetworkInfo, "snmp counters.txt", false, true);
  const bool ss = commandExists("ss");
  runCommandWrapper("ss", "ss -p", kNetworkInfo, "programs and coresponding sockets.txt", false, ss);
  for (const char* command : {"ss -tulpn -4", "ss -tulpn -6"}) {
    runCommandWrapper("ss", command, kNetworkInfo, "all tcp and udp v6 connections.txt", false, ss);
  }
  return 0;
}

int CasePackCollector::collectVariousSystemInfoBits() {
  VH_DEBUG(agent::kCasePackTag << "collectVariousSystemInfoBits");
  const bool lsbRelease = commandExists("lsb_release");
  runCommandWrapper("lsb_release", "lsb_release -a", kSystemInfo, "lsb_release.txt", false, lsbRelease);
  if (!lsbRelease) runCommandWrapper("cat", "cat /etc/os-release", kSystemInfo, "os-release.txt", false, true);
  return 0;
}

}  // namespace velmora::configure
