/*
 * Judges folders by owner and mode bits, and opens or creates entries only when what is found is
 * what was expected. openSeenEntry reopens an entry an earlier lstat saw and compares device and
 * inode; createFolder reaches the parent through walkToEntry, checks it with isSafeToCreateIn,
 * then checks the new folder through its own descriptor.
 */
#include "agent/fs/folder_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::agent {
namespace fs = std::filesystem;
namespace {

// Sets errno before handing back an invalid descriptor, so callers read the reason as after a
// failed system call.
UniqueFd refuse(int error) {
  errno = error;
  return UniqueFd();
}

}  // namespace

bool isOwnedByRootOrUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool isTrustedFolder(const struct stat& folder) {
  return isOwnedByRootOrUs(folder) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSafeToCreateIn(const struct stat& folder) {
  // A sticky bit rescues a writable folder: ours with 01777 passes, ours with 0777 fails.
  return isOwnedByRootOrUs(folder) && ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

fs::path folderOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // For "name" the parent is empty, so "." is returned.
  return parent.empty() ? fs::path(".") : parent;
}

UniqueFd openSeenEntry(int folderFd, const char* name, const struct stat& seen, int flags) {
  UniqueFd fd(::openat(folderFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) return refuse(ESTALE);
  return fd;
}

UniqueFd createFolder(const fs::path& path, mode_t mode) {
  WalkedEntry parent;
  if (!walkToEntry(path, parent)) return UniqueFd();
  // "." means the path named an existing folder such as "/" or "a/..".
  if (parent.name == ".") return refuse(EEXIST);
  if (!isSafeToCreateIn(parent.folderStat)) return refuse(EPERM);
  const char* name = parent.name.c_str();
  // Made 0700 here; the requested mode is set afterwards through the descriptor.
  if (::mkdirat(parent.folder.get(), name, 0700) != 0) return UniqueFd();
  UniqueFd folder(::openat(parent.folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return folder;
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return UniqueFd();
  // A folder owned by another account, even one just made, is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return refuse(EPERM);
  // Set apart from mkdir so that the umask cannot widen or narrow it.
  if (::fchmod(folder.get(), mode) != 0) return UniqueFd();
  return folder;
}

}  // namespace velmora::agent
