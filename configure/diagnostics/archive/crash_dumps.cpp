#include "configure/diagnostics/archive/crash_dumps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "agent/host/bounded_read.h"
#include "agent/host/file_text.h"
#include "agent/host/install_dir.h"
#include "agent/host/shell_quote.h"
#include "configure/diagnostics/archive/crash_handler.h"
#include "configure/files/popen_command.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

constexpr char kSectionFolder[] = "sys_crashes";
constexpr char kCorePatternFile[] = "core_pattern";
constexpr char kFoldersFile[] = "crash_folders";
constexpr char kCorePatternPath[] = "proc/sys/kernel/core_pattern";
constexpr char kAbrtConfPath[] = "etc/abrt/abrt.conf";
constexpr char kAbrtCrashPrefix[] = "ccpp";
constexpr char kAbrtCorePrefix[] = "coredump";
constexpr int64_t kNanosPerSecond = 1'000'000'000;

struct Candidate {
  int64_t modifiedNs = 0;
  fs::path path;
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t modifiedNs(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * kNanosPerSecond + status.st_mtim.tv_nsec;
}

// The folder's entries sorted by name, links not followed.
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  return entries;
}

bool isPlain(const fs::directory_entry& entry, fs::file_type type) {
  std::error_code error;
  return entry.symlink_status(error).type() == type;
}

void appendText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

// The folder's header line and long listing, with the listing's error text.
void appendListing(const fs::path& folder, const fs::path& target, std::ostream& err) {
  runPopenCommand("(echo " + agent::shellQuote("-------- Contents of " + folder.string() + " --------") + "; ls -la " +
                      agent::shellQuote(folder.string()) + ")",
                  target, err, kSectionByteBudget);
}

// The first line of an open regular file, at most maxLength bytes of it.
std::string firstLineOf(int fd, size_t maxLength = 65536) {
  std::string text;
  std::array<char, 4096> buffer;
  agent::readInPieces(fd, maxLength, buffer,
                      [&](std::span<const char> piece) { text.append(piece.data(), piece.size()); });
  return text.substr(0, text.find('\n'));
}

void offer(std::map<std::string, Candidate>& chosen, const std::string& program, const fs::path& path) {
  struct stat status {};
  const int64_t modified = ::lstat(path.c_str(), &status) == 0 ? modifiedNs(status) : nowNs();
  auto [it, inserted] = chosen.try_emplace(program, Candidate{modified, path});
  if (!inserted && it->second.modifiedNs < modified) it->second = {modified, path};
}

// An abrt crash folder names its program in its "cmdline"; its core file is the first
// "coredump*" file in it.
void offerAbrtCrash(const fs::directory_entry& crash, const fs::path& foldersFile,
                    std::map<std::string, Candidate>& chosen) {
  struct stat status {};
  const agent::UniqueFd cmdline = openSourceFile(crash.path() / "cmdline", status);
  if (!cmdline) return;
  const std::string line = firstLineOf(cmdline.get());
  const std::string* program = firstProgramIn(line, productExecutables());
  if (program == nullptr) return;
  appendText(foldersFile, "Found VH crash " + agent::quotedPath(crash.path()) + " with cmdline: " + line);
  for (const auto& entry : sortedEntries(crash.path())) {
    if (isPlain(entry, fs::file_type::regular) && entry.path().filename().string().starts_with(kAbrtCorePrefix)) {
      offer(chosen, *program, entry.path());
      return;
    }
  }
}

void offerFolder(int handler, const fs::path& folder, const fs::path& foldersFile,
                 std::map<std::string, Candidate>& chosen) {
  for (const auto& entry : sortedEntries(folder)) {
    const std::string name = entry.path().filename().string();
    if (handler == kAbrt) {
      if (isPlain(entry, fs::file_type::directory) && name.starts_with(kAbrtCrashPrefix))
        offerAbrtCrash(entry, foldersFile, chosen);
    } else if (isPlain(entry, fs::file_type::regular)) {
      if (const std::string* program = firstProgramIn(name, productExecutables()))
        offer(chosen, *program, entry.path());
    }
  }
}

// Copies the chosen files within the age and total-size bounds, one line each.
void copyChosen(int handler, const std::map<std::string, Candidate>& chosen, const fs::path& section,
                const CrashDumpOptions& options) {
  std::ofstream out(section / kFoldersFile, std::ios::app | std::ios::binary);
  uint64_t& total = *options.totalSize;
  for (const auto& [program, candidate] : chosen) {
    // Opened once, without following a link: what is measured is what is copied.
    struct stat status {};
    const agent::UniqueFd file = openSourceFile(candidate.path, status);
    if (!file) continue;
    const int64_t modified = modifiedNs(status);
    if (nowNs() - modified > options.maxAgeSeconds * kNanosPerSecond) {
      out << "\nNot adding core file: " << agent::quotedPath(candidate.path)
          << ", older than 30 days, last changed: " << status.st_mtim.tv_sec << " UTC";
      continue;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (total + size > options.maxTotalBytes) {
      out << "\nNot adding core file: " << agent::quotedPath(candidate.path) << ", size: " << size
          << ", current total size: " << total;
      continue;
    }
    total += size;
    out << "\nAdding core file: " << agent::quotedPath(candidate.path) << ", current total size: " << total;
    std::string name = candidate.path.filename().string();
    if (handler == kAbrt) name += "-" + program;
    copyOpenedFile(file.get(), section / name, 0640);
  }
  out << "\n";
}

}  // namespace

void collectCrashDumps(const fs::path& collectionDir, std::ostream& err, const CrashDumpOptions& options) {
  const fs::path section = collectionDir / kSectionFolder;
  if (!createDirectoriesQuietly(section)) return;

  const fs::path installDir =
      options.installDir.empty() ? fs::path(agent::installPath()) : fs::path(options.installDir);
  productExecutables() = findProductExecutables(installDir / "bin");
  if (productExecutables().empty()) productExecutables() = productProcessNames();

  const fs::path corePattern = options.root / kCorePatternPath;
  copyFileQuietly(corePattern, section / kCorePatternFile);
  std::string pattern;
  if (!agent::readWholeFile(corePattern, pattern)) return;

  const auto choice = chooseCrashHandler(pattern, options.root);
  if (!choice) return;
  std::vector<std::string> folders = crashDumpDirs().at(choice->handler);
  if (choice->extraFolder) folders.push_back(*choice->extraFolder);
  if (choice->handler == kAbrt) {
    const auto location = abrtDumpLocation(options.root / kAbrtConfPath);
    if (location && std::find(folders.begin(), folders.end(), *location) == folders.end()) folders.push_back(*location);
  }

  const fs::path foldersFile = section / kFoldersFile;
  std::map<std::string, Candidate> chosen;
  for (const std::string& folder : folders) {
    const fs::path hostFolder = belowRoot(options.root, folder);
    appendListing(hostFolder, foldersFile, err);
    offerFolder(choice->handler, hostFolder, foldersFile, chosen);
  }
  copyChosen(choice->handler, chosen, section, options);
}

}  // namespace velmora::configure
