#include "configure/diagnostics/archive/crash_dumps.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "agent/fs/bounded_read.h"
#include "agent/fs/file_text.h"
#include "agent/fs/folder_names.h"
#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/host/install_dir.h"
#include "agent/host/shell_quote.h"
#include "configure/diagnostics/archive/crash_handler.h"
#include "configure/files/held_listing.h"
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
// The most entries of one dump folder that may be core files (crash folders for abrt)
// held at once: far more than a host keeps, far less than a planted folder could hold.
constexpr size_t kMostMatches = 4096;

// The newest core file of a program seen so far (on equal times the first seen). Its
// folder is held: what is copied is what was seen there.
struct Candidate {
  int64_t modifiedNs = 0;
  fs::path path;  // as the lines name it
  std::shared_ptr<const agent::UniqueFd> folder;
  std::string name;
  struct stat seen {};
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t modifiedNs(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * kNanosPerSecond + status.st_mtim.tv_nsec;
}

// A folder's entry, as it was when its folder was listed (its link not followed).
struct Seen {
  std::string name;
  struct stat status {};
};

// What a listing left out, said in one line each at its end.
struct LeftOut {
  size_t tooLong = 0;  // entries whose path would be longer than PATH_MAX
  size_t beyond = 0;   // matching entries past kMostMatches
};

// The entries of the open folder that keep accepts, sorted by name: the folder is read
// as a stream and only matching entries are held, at most kMostMatches of them.
template <typename Keep>
std::vector<Seen> matchingEntries(int folderFd, const fs::path& folder, Keep keep, LeftOut& left) {
  std::vector<Seen> kept;
  agent::FolderNames names(folderFd);
  const size_t prefix = folder.native().size() + 1;
  for (std::string name; names.next(name);) {
    if (prefix + name.size() >= PATH_MAX) {
      ++left.tooLong;
      continue;
    }
    Seen entry{name, {}};
    if (::fstatat(folderFd, name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0 || !keep(entry)) continue;
    if (kept.size() >= kMostMatches) {
      ++left.beyond;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  std::sort(kept.begin(), kept.end(), [](const Seen& a, const Seen& b) { return a.name < b.name; });
  return kept;
}

// The folder's name for name, opened only while it is the folder seen there.
agent::UniqueFd openSeenFolder(int folderFd, const Seen& entry) {
  return agent::openSeenEntry(folderFd, entry.name.c_str(), entry.status, O_RDONLY | O_DIRECTORY);
}

// The folder's header line and long listing, with the listing's error text. A dump
// folder may be writable by others (a sticky /var/crash), and its path may cross such a
// folder: ls lists the folder the path walk holds, never a path it would walk itself.
// openError is the errno of a folder that could not be held.
void appendListing(const fs::path& folder, const agent::UniqueFd& held, int openError, const fs::path& target,
                   std::ostream& err, uint64_t budget, std::chrono::milliseconds timeLimit) {
  SectionFile section = openSectionFile(target.string());
  if (!section.fd) {
    err << "ERROR opening " << target.string() << ": " << std::strerror(section.error) << '\n';
    return;
  }
  if (!appendWithinBudget(section, budget, "-------- Contents of " + folder.string() + " --------\n")) return;
  if (!held) {
    appendWithinBudget(section, budget,
                       "ls: cannot access " + agent::shellQuote(folder.string()) + ": " + std::strerror(openError) + "\n");
    return;
  }
  listHeldFolder(held.get(), "-la", section, budget, timeLimit, "ls -la " + agent::shellQuote(folder.string()));
}

// The first line of an open regular file, at most maxLength bytes of it.
std::string firstLineOf(int fd, size_t maxLength = 65536) {
  std::string text;
  std::array<char, 4096> buffer;
  agent::readInPieces(fd, maxLength, buffer,
                      [&](std::span<const char> piece) { text.append(piece.data(), piece.size()); });
  return text.substr(0, text.find('\n'));
}

class Offers {
 public:
  Offers(const fs::path& foldersFile, uint64_t budget) : foldersFile_(foldersFile), budget_(budget) {}

  // Appends to the folder list while it stays within the section's budget; the first
  // line past it is the cut line, and nothing follows from here.
  void say(const std::string& text) {
    if (cut_) return;
    std::ofstream out(foldersFile_, std::ios::app | std::ios::binary);
    out.seekp(0, std::ios::end);
    const std::streamoff had = out.tellp();
    const auto used = static_cast<uint64_t>(had > 0 ? had : 0);
    if (used < budget_ && text.size() <= budget_ - used) {
      out << text;
      return;
    }
    cut_ = true;
    out << '\n' << kSectionCutLine;
  }

  // The dump folder's candidates, from the folder held open.
  void offerFolder(int handler, const fs::path& folder, const std::shared_ptr<const agent::UniqueFd>& held) {
    if (!*held) return;
    LeftOut left;
    if (handler == kAbrt) {
      const auto crashes = matchingEntries(
          held->get(), folder,
          [](const Seen& e) { return S_ISDIR(e.status.st_mode) && e.name.starts_with(kAbrtCrashPrefix); }, left);
      for (const Seen& crash : crashes) offerAbrtCrash(held->get(), crash, folder / crash.name);
    } else {
      const auto files = matchingEntries(
          held->get(), folder,
          [](const Seen& e) {
            return S_ISREG(e.status.st_mode) && firstProgramIn(e.name, productExecutables()) != nullptr;
          },
          left);
      for (const Seen& file : files)
        offer(*firstProgramIn(file.name, productExecutables()),
              Candidate{modifiedNs(file.status), folder / file.name, held, file.name, file.status});
    }
    sayLeftOut(folder, left);
  }

  const std::map<std::string, Candidate>& chosen() const { return chosen_; }

 private:
  void offer(const std::string& program, Candidate candidate) {
    auto [it, inserted] = chosen_.try_emplace(program, candidate);
    if (!inserted && it->second.modifiedNs < candidate.modifiedNs) it->second = std::move(candidate);
  }

  // An abrt crash folder names its program in its "cmdline"; its core file is the first
  // "coredump*" file in it.
  void offerAbrtCrash(int folderFd, const Seen& entry, const fs::path& crash) {
    const auto held = std::make_shared<const agent::UniqueFd>(openSeenFolder(folderFd, entry));
    if (!*held) return;
    struct stat status {};
    const agent::UniqueFd cmdline = openSourceFileAt(held->get(), "cmdline", status);
    if (!cmdline) return;
    const std::string line = firstLineOf(cmdline.get());
    const std::string* program = firstProgramIn(line, productExecutables());
    if (program == nullptr) return;
    say("Found VH crash " + agent::quotedPath(crash) + " with cmdline: " + line);
    // Only the first is kept, so nothing of the folder is held.
    std::optional<Seen> first;
    agent::FolderNames names(held->get());
    size_t tooLong = 0;
    for (std::string name; names.next(name);) {
      if (!name.starts_with(kAbrtCorePrefix) || (first && first->name < name)) continue;
      if (crash.native().size() + 1 + name.size() >= PATH_MAX) {
        ++tooLong;
        continue;
      }
      Seen seen{name, {}};
      if (::fstatat(held->get(), name.c_str(), &seen.status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(seen.status.st_mode))
        first = std::move(seen);
    }
    if (first)
      offer(*program, Candidate{modifiedNs(first->status), crash / first->name, held, first->name, first->status});
    sayLeftOut(crash, LeftOut{tooLong, 0});
  }

  void sayLeftOut(const fs::path& folder, const LeftOut& left) {
    if (left.tooLong > 0)
      say("\nLeft out of " + agent::quotedPath(folder) + ": " + std::to_string(left.tooLong) +
          " entries with a path longer than " + std::to_string(PATH_MAX) + " bytes");
    if (left.beyond > 0)
      say("\nLeft out of " + agent::quotedPath(folder) + ": " + std::to_string(left.beyond) +
          " entries past the first " + std::to_string(kMostMatches));
  }

  fs::path foldersFile_;
  uint64_t budget_;
  bool cut_ = false;
  std::map<std::string, Candidate> chosen_;
};

// Copies the chosen files within the age and total-size bounds, one line each.
void copyChosen(int handler, const std::map<std::string, Candidate>& chosen, const fs::path& section,
                const CrashDumpOptions& options) {
  std::ofstream out(section / kFoldersFile, std::ios::app | std::ios::binary);
  uint64_t& total = *options.totalSize;
  for (const auto& [program, candidate] : chosen) {
    // Opened once, without following a link: what is measured is what is copied.
    struct stat status {};
    const agent::UniqueFd file = openSourceFileAt(candidate.folder->get(), candidate.name, status);
    if (!file || status.st_dev != candidate.seen.st_dev || status.st_ino != candidate.seen.st_ino) continue;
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
    std::string name = candidate.name;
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
  Offers offers(foldersFile, options.folderListBytes);
  for (const std::string& folder : folders) {
    const fs::path hostFolder = belowRoot(options.root, folder);
    // Held once: what is listed is where the core files are taken from.
    const auto held = std::make_shared<const agent::UniqueFd>(agent::openFolder(hostFolder));
    const int openError = *held ? 0 : errno;
    appendListing(hostFolder, *held, openError, foldersFile, err, options.folderListBytes, options.commandTimeLimit);
    offers.offerFolder(choice->handler, hostFolder, held);
  }
  copyChosen(choice->handler, offers.chosen(), section, options);
}

}  // namespace velmora::configure
