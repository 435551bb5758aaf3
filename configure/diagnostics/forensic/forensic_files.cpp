#include "configure/diagnostics/forensic/forensic_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

#include "agent/fs/bounded_read.h"
#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "configure/diagnostics/forensic/bounded_section.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;
using agent::UniqueFd;

namespace {

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// What the pack copies is readable by its owner only; links are followed by the
// walk's rule, and whatever is neither file nor folder fails the copy, as does a
// target inside the source.
const CopyRules kPackCopy{.followLinks = true, .strict = true, .fileMode = 0600, .folderMode = 0700};

// Copies one regular file of at most room bytes as its open sees it (that size goes to
// copied); returns 0, EFBIG for a larger one, or the error number.
int copyRegularFile(const std::string& from, const std::string& to, uint64_t room, uint64_t& copied) {
  struct stat st {};
  errno = 0;
  const UniqueFd in = openSourceFile(from, st);
  if (!in) return errno == EINVAL ? ENOTSUP : (errno != 0 ? errno : EIO);
  if (static_cast<uint64_t>(st.st_size) > room) return EFBIG;
  const int error = copyOpenedFile(in.get(), st, to, 0600);
  if (error == 0) copied = static_cast<uint64_t>(st.st_size);
  return error == EFBIG ? EIO : error;
}

// The pack's tree copy within budget: 0, EFBIG at the budget, or the error (logged).
int copyTree(const std::function<int(const CopyRules&)>& copy, const std::string& from, const std::string& to,
             uint64_t budget, uint64_t* copied) {
  CopyRules rules = kPackCopy;
  rules.budget = budget;
  rules.copied = copied;
  const int error = copy(rules);
  if (error != 0 && error != EFBIG) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy directory " << from << " to " << to << " : " << errorText(error));
  }
  return error;
}

// Makes the folder and its missing parents, each by mkdirat in its parent as the walk
// reached it; an existing folder (a link to one followed by the walk's rule) is kept.
// 0, or the error number.
int makeFolders(const fs::path& path, int depth = 0) {
  if (agent::createFolder(path, 0700)) return 0;
  const int error = errno;
  if (error == EEXIST) return agent::openFolder(path) ? 0 : (errno == ENOTDIR || errno == EPERM ? EEXIST : errno);
  if (error != ENOENT || depth > 256) return error;
  const fs::path parent = agent::folderOf(path.lexically_normal());
  if (parent == path || parent.empty() || parent == "/" || parent == ".") return error;
  if (const int made = makeFolders(parent, depth + 1); made != 0) return made;
  return agent::createFolder(path, 0700) ? 0 : (errno == EEXIST && agent::openFolder(path) ? 0 : errno);
}

// Makes the folder at relative and its missing parents below the held folder, each by
// mkdirat in the folder that holds it; a link is never followed. 0, or the error number.
int makeFoldersIn(int folderFd, const fs::path& relative) {
  UniqueFd held;
  for (const fs::path& part : relative) {
    const int at = held ? held.get() : folderFd;
    if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno == ELOOP ? ENOTDIR : errno;
    held = std::move(next);
  }
  return held ? 0 : EINVAL;
}

// Logs what became of a folder to be made; true when it is there.
bool reportFolderMade(const std::string& path, int error) {
  if (error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to create directory " << path << " : " << errorText(error));
    return false;
  }
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "created directory: " << path);
#endif
  return true;
}

}  // namespace

bool createDirectory(const std::string& path) { return reportFolderMade(path, makeFolders(path)); }

bool createFolderIn(int packFd, const std::string& relative, const std::string& path) {
  return reportFolderMade(path, makeFoldersIn(packFd, relative));
}

bool copyFile(const std::string& from, const std::string& to) {
  uint64_t copied = 0;
  return copyFile(from, to, UINT64_MAX, copied) == 0;
}

int copyFile(const std::string& from, const std::string& to, uint64_t room, uint64_t& copied) {
  const int error = copyRegularFile(from, to, room, copied);
  if (error == EFBIG) return error;
  if (error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy " << from << " to " << to << " : " << errorText(error));
    return error;
  }
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "copied: " << from << " to " << to);
#endif
  return 0;
}

int copyFileAt(int folderFd, const std::string& name, const std::string& from, const std::string& to,
                uint64_t room, uint64_t& copied) {
  struct stat st {};
  errno = 0;
  const UniqueFd in = openSourceFileAt(folderFd, name, st);
  int error = !in ? (errno == EINVAL ? ENOTSUP : (errno != 0 ? errno : EIO)) : 0;
  if (error == 0 && static_cast<uint64_t>(st.st_size) > room) return EFBIG;
  if (error == 0) error = copyOpenedFile(in.get(), st, to, 0600);
  if (error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy " << from << " to " << to << " : " << errorText(error));
    return error == EFBIG ? EIO : error;
  }
  copied = static_cast<uint64_t>(st.st_size);
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "copied: " << from << " to " << to);
#endif
  return 0;
}

int copyDirectoryAt(int folderFd, const std::string& name, const std::string& from, const std::string& to,
                    uint64_t budget, uint64_t* copied) {
  return copyTree([&](const CopyRules& rules) { return copyEntryAt(folderFd, name, to, rules); }, from, to, budget,
                  copied);
}

bool fileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  const agent::UniqueFd file = agent::openEntry(path, O_PATH);
  int error = !file ? errno : (::fstat(file.get(), &st) != 0 ? errno : 0);
  if (error == 0 && !S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
  if (error != 0) {
    VH_ERROR(agent::kFieldkitTag << "fs::file_size failed for path: '" << path << "': " << errorText(error));
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool fileExists(const std::string& path) {
  // Every folder on the way is walked by the rule; a link at the last name counts when
  // the rule follows it to something, or refuses it (the copy that follows says so).
  agent::WalkedEntry entry;
  struct stat st {};
  int error = 0;
  if (!agent::walkToEntry(path, entry)) {
    error = errno;
  } else if (::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
  } else if (S_ISLNK(st.st_mode) && !agent::openWalkedEntry(entry, O_PATH)) {
    error = errno;
    if (error == ELOOP || error == EPERM) return true;
  }
  if (error == ENOENT || error == ENOTDIR) return false;
  if (error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to check if file '" << path << "' exists: " << errorText(error));
    return false;
  }
  return true;
}

bool copyDirectory(const std::string& from, const std::string& to) { return copyDirectory(from, to, UINT64_MAX) == 0; }

int copyDirectory(const std::string& from, const std::string& to, uint64_t budget, uint64_t* copied) {
  return copyTree([&](const CopyRules& rules) { return copyEntry(from, to, rules); }, from, to, budget, copied);
}

void deleteFile(const std::string& path) {
  // Removed relative to the folder the walk reached: a folder on the way swapped for a
  // link never moves the removal elsewhere.
  agent::WalkedEntry entry;
  int error = 0;
  if (!agent::walkToEntry(path, entry)) {
    error = errno;
  } else if (::unlinkat(entry.folder.get(), entry.name.c_str(), 0) != 0) {
    error = errno;
    if ((error == EISDIR || error == EPERM) &&
        ::unlinkat(entry.folder.get(), entry.name.c_str(), AT_REMOVEDIR) == 0)
      error = 0;
  }
  if (error != 0 && error != ENOENT) {
    VH_ERROR(agent::kFieldkitTag << "failed to remove file " << path << " : " << errorText(error));
    return;
  }
  VH_DEBUG(agent::kFieldkitTag << "deleted file: " << path);
}

std::vector<std::string> getExistingFilesFromFile(const std::string& file) {
  std::vector<std::string> existing;
  // A regular file only, read to the size seen at its open and at most a section's
  // budget; a line too long to name a path is skipped.
  const agent::UniqueFd in = agent::openEntry(file, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return existing;
  RecordSplitter lines(
      '\n', kLongestPath,
      [&](std::string_view line) {
        if (fileExists(std::string(line))) existing.emplace_back(line);
      },
      [&](uint64_t length) {
        VH_ERROR(agent::kFieldkitTag << "skipped a line of " << length << " bytes in " << file
                                     << ": longer than a path can be");
      });
  std::array<char, 65536> buffer{};
  const uint64_t bound = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kSectionBudget);
  agent::readInPieces(in.get(), bound, buffer, [&](std::span<const char> piece) {
    lines.feed(std::string_view(piece.data(), piece.size()));
  });
  lines.finish();
  return existing;
}

}  // namespace velmora::configure
