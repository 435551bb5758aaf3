/*
 * Runs one forensic collection into a pack folder. init opens the folder and the CSV summary.
 * collectData runs each group of the command table into its own subfolder, then runs the eight
 * collectors in a fixed order, and unInit closes the summary. Each command, copy and listing
 * writes a summary row and draws on two budgets: its section's, and the pack's, which added()
 * counts. roomFor gives the smaller of the two remainders. The first step that finds no room sets
 * leftOut_ and writes the one Budget row; runs of present tools, copies and listings after it are
 * skipped.
 */
#include "configure/diagnostics/forensic/case_pack_collector.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "agent/fs/path_walk.h"
#include "agent/host/shell_quote.h"
#include "agent/log/log.h"
#include "configure/diagnostics/forensic/forensic_command.h"
#include "configure/diagnostics/forensic/forensic_command_table.h"
#include "configure/diagnostics/forensic/forensic_files.h"

namespace velmora::configure {
namespace {

constexpr char kSummaryFile[] = "Forensics Collection Summary.csv";

}  // namespace

// localtime_r fills a local struct instead of a shared static one. The classic locale keeps day
// and month names in English whatever the process locale is.
std::string currentTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%a %b %d %H:%M:%S %Y");
  return text.str();
}

int CasePackCollector::collectData(const std::string& dir) {
  if (!createDirectory(dir)) return kCollectionFailed;
  if (!init(dir)) {
    VH_ERROR(agent::kCasePackTag << "collectData"
                                 << " init failed");
    return kCollectionFailed;
  }
  summary << forensicSummaryHeader();
  for (const ForensicCommandGroup& group : forensicCommandGroups()) {
    const std::string path = dir + "/" + group.name;
    VH_DEBUG(agent::kCasePackTag << "collectData"
                                 << " creating " << path);
    if (!makePackFolder(group.name)) return kCollectionFailed;
    for (const ForensicCommand& command : group.commands) {
      // last and lastlog go through runLoginRecords, which handles their records in a
      // group-writable log folder; every other tool is first looked up with commandExists.
      const int ran = command.tool == "last" || command.tool == "lastlog"
                          ? runLoginRecords(command.tool, command.command, group.name, command.outputFile)
                          : runCommandWrapper(command.tool, command.command, group.name, command.outputFile, true, false);
      if (ran != 0) return kCollectionFailed;
    }
  }
  // Member-function pointers run the collectors in this order; the first non-zero result stops the
  // rest and fails the collection.
  for (auto collector : {&CasePackCollector::collectServiceLogs, &CasePackCollector::collectInstalledPackages,
                         &CasePackCollector::collectAutorunsAndServices, &CasePackCollector::collectVariousFilesAndInfo,
                         &CasePackCollector::collectFileListings, &CasePackCollector::collectCertificates,
                         &CasePackCollector::collectNetworkInfo, &CasePackCollector::collectVariousSystemInfoBits}) {
    if ((this->*collector)() != 0) return kCollectionFailed;
  }
  if (!unInit()) {
    VH_ERROR(agent::kCasePackTag << "collectData"
                                 << " unInit failed");
    return kCollectionFailed;
  }
  return 0;
}

bool CasePackCollector::init(const std::string& dir) {
  destDir = dir;
  // The folder is held open, so makePackFolder creates the group folders relative to it.
  destFolder_ = agent::openFolder(dir);
  if (!destFolder_) return false;
  summary.open(dir + "/" + kSummaryFile);
  // An empty command table fails init, and so does a summary that could not be opened, for example
  // when its name is a directory.
  return !forensicCommandGroups().empty() && summary.is_open();
}

bool CasePackCollector::makePackFolder(const std::string& folder) {
  return createFolderIn(destFolder_.get(), folder, destDir + "/" + folder);
}

bool CasePackCollector::unInit() {
  destDir.clear();
  destFolder_.reset();
  summary.close();
  // A row lost to a full disk leaves the stream failed: the summary is incomplete.
  return !summary.is_open() && !summary.fail();
}

int CasePackCollector::runCommandWrapper(const std::string& tool, const std::string& command, const std::string& folder,
                                         const std::string& outputFile, bool checkExists, bool exists) {
  // With checkExists the host is asked; without it, the caller's exists is taken as given.
  if (checkExists) exists = commandExists(tool);
  if (!exists) {
    // The N/A row is written even after the pack is full, since nothing is run or added.
    summary << currentTimestamp() << ',' << tool << ',' << command << ",N/A,Command not supported on host,N/A\n";
    return 0;
  }
  return runAndReport(tool, command, command, folder, outputFile);
}

int CasePackCollector::runAndReport(const std::string& tool, const std::string& command, const std::string& commandLine,
                                    const std::string& folder, const std::string& outputFile) {
  // After the Budget row, nothing runs and no row is written; that one row covers it.
  if (leftOut_) return 0;
  const std::uint64_t room = roomFor(budget_);
  // The pack's budget is used up, so this command becomes the step named in the left-out row.
  if (room == 0) {
    writeLeftOutRow(command, folder, outputFile);
    return 0;
  }
  const std::string output = packPath(folder, outputFile);
  // The room caps what the command may write to its output file, and commandTimeLimit_ caps how
  // long it may run.
  const int status = runCommand(commandLine, output, room, commandTimeLimit_, command);
  // The output file's size is added to the pack whatever the status.
  if (uint64_t size = 0; fileSize(output, size)) added(size);
  // The status goes through strerror, so 0 reads Success, 1 reads Operation not permitted and 127
  // reads as its own text, as the test rows show.
  summary << currentTimestamp() << ',' << tool << ',' << command << ',' << (status == 0 ? "Completed" : "Failed") << ','
          << std::strerror(status) << ',' << folder << '/' << outputFile << '\n';
  return 0;
}

int CasePackCollector::writeToReport(const std::string& name, const std::string& source, const std::string& folder,
                                     const std::string& file, int failure) {
  summary << currentTimestamp() << ',' << name << ',' << source << ',' << (failure == 0 ? "Completed" : "Failed") << ','
          << std::strerror(failure) << ',' << folder << '/' << file << '\n';
  return 0;
}

std::string CasePackCollector::packPath(const std::string& folder, const std::string& file) const {
  return destDir + "/" + folder + "/" + file;
}

void CasePackCollector::writeCutRow(const std::string& from, const std::string& folder, const std::string& file) {
  // The cut row carries EFBIG, whose strerror text fills the reason column.
  writeToReport("Copy",
                "Copy " + from + ": cut here: the section passed its bound of " + std::to_string(budget_) + " bytes",
                folder, file, EFBIG);
}

// For example, with 100 left in the section, a pack budget of 1000 and 950 used, the room is 50;
// with 1000 used, it is 0.
std::uint64_t CasePackCollector::roomFor(std::uint64_t sectionRoom) const {
  if (leftOut_ || packUsed_ >= packBudget_) return 0;
  return std::min(sectionRoom, packBudget_ - packUsed_);
}

void CasePackCollector::writeTooLargeRow(const std::string& from, const std::string& folder, const std::string& file,
                                         std::uint64_t sectionRoom) {
  // A file larger than its section's room is cut there, whatever is left of the pack.
  uint64_t size = 0;
  // The section was the bound that was passed when the pack's room was not the smaller one, or
  // when the file alone exceeds the section; otherwise the pack's budget stopped it.
  if (roomFor(sectionRoom) >= sectionRoom || (fileSize(from, size) && size > sectionRoom))
    writeCutRow(from, folder, file);
  else
    writeLeftOutRow("Copy " + from, folder, file);
}

void CasePackCollector::writeLeftOutRow(const std::string& what, const std::string& folder, const std::string& file) {
  // Only the first step that is left out writes the row.
  if (leftOut_) return;
  leftOut_ = true;
  writeToReport("Budget",
                what + " and everything after it: left out: the pack passed its budget of " +
                    std::to_string(packBudget_) + " bytes",
                folder, file, EFBIG);
}

void CasePackCollector::copyFileWithRow(const std::string& from, const std::string& folder, const std::string& name) {
  // A lone file gets a fresh set, so it may use the whole section budget.
  CopiedSet own;
  copyFileWithRow(from, folder, name, own);
}

void CasePackCollector::copyFileWithRow(const std::string& from, const std::string& folder, const std::string& name,
                                        CopiedSet& set) {
  // A cut set copies nothing more, so its cut row stays its last row.
  if (set.cut || leftOut_) return;
  uint64_t copied = 0;
  // The room is what the set has left of the section, also capped by the pack. For example, a
  // budget of 100 with 70 used allows 30.
  const int error = copyFile(from, packPath(folder, name), roomFor(budget_ - set.used), copied);
  if (error == EFBIG) {
    set.cut = true;
    writeTooLargeRow(from, folder, name, budget_ - set.used);
    return;
  }
  // The file's bytes count against both its set and the pack.
  set.used += copied;
  added(copied);
  // Any error other than EFBIG is reported as 1.
  writeToReport("Copy", "Copy " + from, folder, name, error == 0 ? 0 : 1);
}

void CasePackCollector::copyTreeWithRow(const std::string& from, const std::string& folder, const std::string& name) {
  if (leftOut_) return;
  uint64_t copied = 0;
  // A tree is a set of its own with the whole section budget; what it copied is counted before the
  // error is checked.
  const int error = copyDirectory(from, packPath(folder, name), roomFor(budget_), &copied);
  added(copied);
  if (error == EFBIG) {
    writeTooLargeRow(from, folder, name, budget_);
    return;
  }
  writeToReport("Copy", "Copy " + from, folder, name, error == 0 ? 0 : 1);
}

void CasePackCollector::listWithRow(const std::string& command, const std::string& folder, const std::string& file) {
  if (leftOut_) return;
  const std::string output = packPath(folder, file);
  // Checked before running, so a full pack writes the Budget row instead of running the listing.
  if (roomFor(budget_) == 0) {
    writeLeftOutRow(command, folder, file);
    return;
  }
  // Returns the listing's failure unless the check below judges the listing a success.
  int failure = runListing(command, output, roomFor(budget_), commandTimeLimit_);
  if (uint64_t size = 0; fileSize(output, size)) added(size);
  // A listing that came is a success, unless it was cut.
  if (uint64_t size = 0; failure != EFBIG && failure != kCommandTimedOut && fileSize(output, size) && size != 0)
    failure = 0;
  writeToReport("ls", command, folder, file, failure);
}

}  // namespace velmora::configure
