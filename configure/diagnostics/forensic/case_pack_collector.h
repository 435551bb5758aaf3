#pragma once
// One collection of the forensic pack: the summary file with its rows, the command
// table run into the pack folder and the eight collectors.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/fs/unique_fd.h"
#include "agent/log/log_tags.h"
#include "configure/diagnostics/forensic/bounded_section.h"
#include "configure/diagnostics/forensic/close_on_exec_ofstream.h"
#include "configure/diagnostics/forensic/home_dot_files.h"

namespace velmora::configure {

// The result of a collection that failed (its steps log with agent::kCasePackTag).
inline constexpr int kCollectionFailed = 31;

// Where the collectors find the host's fixed files: root + "/etc/passwd" and so on.
// Empty in production; tests point it at a fixture tree. The commands of the table
// and of the collectors read the host as the shell sees it.
struct ForensicHost {
  std::string root;
  std::string path(const std::string& absolute) const { return root + absolute; }
};

// What one copied set (a tree, a file, the files taken from one list) has taken of its
// section budget, and whether it was cut there.
struct CopiedSet {
  std::uint64_t used = 0;
  bool cut = false;
};

// What the whole pack may copy and run into its folder: eight sections filled to their
// bounds. A real host's sections are far below them, and what one account can fill
// (its own files, the logs of a folder its group can write) stays a bounded share of
// the disk var/tmp is on, where the folder and its archive lie side by side.
inline constexpr std::uint64_t kPackBudget = 8 * kSectionBudget;

class CasePackCollector {
 public:
  // budget: what each section of the pack may hold (a command's output file, a copied
  // or listed set); commandTimeLimit: how long each command it runs may take;
  // packBudget: what the sections hold together, past which the rest is left out.
  explicit CasePackCollector(ForensicHost host = {}, std::uint64_t budget = kSectionBudget,
                             std::chrono::milliseconds commandTimeLimit = kCommandTimeLimit,
                             std::uint64_t packBudget = kPackBudget)
      : host_(std::move(host)), budget_(budget), commandTimeLimit_(commandTimeLimit), packBudget_(packBudget) {}

  // Runs the table and the collectors into dir, an existing folder. 0, or 31.
  int collectData(const std::string& dir);
  bool init(const std::string& dir);
  // Closes the summary; false when it is still open or a write to it failed.
  bool unInit();

  // Runs one command into <destDir>/<folder>/<outputFile> and writes its row; a
  // missing tool gets its "N/A" row. Returns 0.
  int runCommandWrapper(const std::string& tool, const std::string& command, const std::string& folder,
                        const std::string& outputFile, bool checkExists, bool exists);
  // Writes the row of a copy or of a command a collector ran itself. Returns 0.
  int writeToReport(const std::string& name, const std::string& source, const std::string& folder,
                    const std::string& file, int failure);

  int collectServiceLogs();
  int collectInstalledPackages();
  int collectAutorunsAndServices();
  int collectVariousFilesAndInfo();
  int collectFileListings();
  int collectCertificates();
  int collectNetworkInfo();
  int collectVariousSystemInfoBits();

  // Writes the row of a copied set cut at the copy of `from`, which would have passed
  // its budget.
  void writeCutRow(const std::string& from, const std::string& folder, const std::string& file);
  // What a copy or command may add with sectionRoom left in its section: no more than is
  // left of the pack's budget either.
  std::uint64_t roomFor(std::uint64_t sectionRoom) const;
  // Counts what a copy or command added to the pack.
  void added(std::uint64_t bytes) { packUsed_ += bytes; }
  // Once the pack's budget is reached, everything after is left out.
  bool packFull() const { return leftOut_; }
  // A copy of `from` within roomFor(sectionRoom) failed with EFBIG: the cut row when its
  // section was what it passed, else the one row that says the rest of the pack is left out.
  void writeTooLargeRow(const std::string& from, const std::string& folder, const std::string& file,
                        std::uint64_t sectionRoom);
  // The one row that says `what` and everything after it was left out.
  void writeLeftOutRow(const std::string& what, const std::string& folder, const std::string& file);
  std::uint64_t sectionBudget() const { return budget_; }
  std::chrono::milliseconds commandTimeLimit() const { return commandTimeLimit_; }

  // The tool's full path as "command -v" prints it, or nothing.
  std::optional<std::string> commandPath(const std::string& tool);

  // Close-on-exec: the commands the pack runs never inherit it.
  CloseOnExecOfstream summary;
  std::string destDir;

 private:
  // <destDir>/<folder>/<file>
  std::string packPath(const std::string& folder, const std::string& file) const;
  // Makes <destDir>/<folder> (createFolderIn below the held destFolder_).
  bool makePackFolder(const std::string& folder);
  // Copies with copyFile or copyDirectory within the section budget and writes the copy
  // row: a file is a set of its own unless it is given one; a tree always is. A copy
  // that would pass the budget ends its set with the cut row; the set copies nothing more.
  void copyFileWithRow(const std::string& from, const std::string& folder, const std::string& name);
  void copyFileWithRow(const std::string& from, const std::string& folder, const std::string& name, CopiedSet& set);
  void copyTreeWithRow(const std::string& from, const std::string& folder, const std::string& name);
  // Runs `command > <folder>/<file> 2> /dev/null` within the section budget and writes
  // its row; the failure is 0 when the output is not empty and was not cut.
  void listWithRow(const std::string& command, const std::string& folder, const std::string& file);
  // Writes <folder>/<file> as `ls -1` prints the paths of the home dot files of every
  // home (kind), and the row of the command that would have listed them: the homes
  // are listed in process, each reached by the path walk, and only paths are named
  // (regular files, and links by their own name unless the walk may follow them), so
  // that a link an account leaves in its home never puts what it leads to into the
  // pack. At most a section's budget, then the cut line and a failure of EFBIG.
  void listHomeDotFilesWithRow(HomeDotFile kind, const std::vector<std::string>& homes, const std::string& command,
                               const std::string& folder, const std::string& file);
  // The home folders of the accounts, as getent lists them.
  std::vector<std::string> homeFolders() const;
  // Runs commandLine as the table's command `command` (the line its row shows).
  int runAndReport(const std::string& tool, const std::string& command, const std::string& commandLine,
                   const std::string& folder, const std::string& outputFile);
  // `last` and `lastlog` read the host's login records in a log folder its group may
  // write: `last` is handed the file the tool opened, `lastlog` (which takes no file)
  // runs only where nobody but root could have changed it.
  int runLoginRecords(const std::string& tool, const std::string& command, const std::string& folder,
                      const std::string& outputFile);

  ForensicHost host_;
  std::uint64_t budget_;
  std::chrono::milliseconds commandTimeLimit_;
  // destDir, held from init on.
  agent::UniqueFd destFolder_;
  std::uint64_t packBudget_;
  std::uint64_t packUsed_ = 0;
  bool leftOut_ = false;
};

// The row timestamp: local time as "%a %b %d %H:%M:%S %Y" in the classic locale.
std::string currentTimestamp();

}  // namespace velmora::configure
