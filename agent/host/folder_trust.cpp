/*
 * Judges folders by owner and write bits and opens or creates entries by name through a descriptor
 * of their parent, so each check and the open that follows act on the same folder. Every failure
 * returns an empty UniqueFd with errno saying why.
 */
#include "agent/host/folder_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::agent {
namespace fs = std::filesystem;
namespace {

// Root counts as an owner as well as the effective user.
bool ownedByUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool statFolder(const fs::path& folder, struct stat& st) {
  // An empty folder stands for the current directory.
  return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the folder of path for openat(); O_PATH needs no read access to it.
UniqueFd openFolderOf(const fs::path& path) {
  return UniqueFd(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd refuse(int error) {
  errno = error;
  return UniqueFd();
}

}  // namespace

bool isTrustedFolder(const struct stat& folder) {
  return ownedByUs(folder) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSafeToCreateIn(const struct stat& folder) {
  // A folder others can write is still accepted with the sticky bit set, since then only an
  // entry's owner can remove or rename it.
  return ownedByUs(folder) && ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

bool isTrustedFolder(const fs::path& folder) {
  struct stat st {};
  return statFolder(folder, st) && isTrustedFolder(st);
}

bool isSafeToCreateIn(const fs::path& folder) {
  struct stat st {};
  return statFolder(folder, st) && isSafeToCreateIn(st);
}

fs::path folderOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

UniqueFd openEntry(const fs::path& path, int flags, mode_t mode, EntryRule rule) {
  const UniqueFd folder = openFolderOf(path);
  if (!folder) return UniqueFd();
  const std::string name = path.filename().native();
  if (name.empty()) return refuse(EISDIR);
  // Unless the rule is Always, only an untrusted folder gets the guarded open below.
  bool guarded = rule == EntryRule::Always;
  if (!guarded) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return UniqueFd();
    guarded = !isTrustedFolder(st);
  }
  if (!guarded) return UniqueFd(::openat(folder.get(), name.c_str(), flags | O_CLOEXEC, mode));

  // O_TRUNC is held back until the entry is known to be a regular file that may be written, or a
  // refused file would already be emptied; O_NONBLOCK keeps a FIFO from blocking the open.
  UniqueFd fd(::openat(folder.get(), name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return refuse(errno == ENXIO ? EPERM : errno);  // ENXIO: a FIFO without a reader, opened for writing
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  // Writing needs the file to be owned by the effective user itself, not root.
  if (!S_ISREG(st.st_mode) || (writing && st.st_uid != ::geteuid())) return refuse(EPERM);
  // Blocking mode is restored unless the caller asked for O_NONBLOCK.
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return UniqueFd();
  }
  if ((flags & O_TRUNC) != 0 && writing && ::ftruncate(fd.get(), 0) != 0) return UniqueFd();
  return fd;
}

UniqueFd openSeenEntry(int folderFd, const char* name, const struct stat& seen, int flags) {
  UniqueFd fd(::openat(folderFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  // A different device or inode means the name now points to another file than the one seen.
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) return refuse(ESTALE);
  return fd;
}

UniqueFd createFolder(const fs::path& path, mode_t mode) {
  const UniqueFd parent = openFolderOf(path);
  if (!parent) return UniqueFd();
  struct stat st {};
  if (::fstat(parent.get(), &st) != 0) return UniqueFd();
  if (!isSafeToCreateIn(st)) return refuse(EPERM);
  const std::string name = path.filename().native();
  // Made 0700 so no one else can use it before the final mode is set.
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) return UniqueFd();
  UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return folder;
  if (::fstat(folder.get(), &st) != 0) return UniqueFd();
  // Refused unless it is a directory owned by the effective user.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return refuse(EPERM);
  // Set apart from mkdir so that the umask cannot widen or narrow it.
  if (::fchmod(folder.get(), mode) != 0) return UniqueFd();
  return folder;
}

}  // namespace velmora::agent
