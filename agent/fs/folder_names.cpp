/*
 * Lists an open folder's names one at a time, skipping . and .., through a directory stream of its
 * own. listFolderNames collects them all and leaves the stream's error in errno, 0 when the
 * listing ran to its end.
 */
#include "agent/fs/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::agent {

FolderNames::FolderNames(int folderFd) {
  // "." of the folder itself: a new open of the same folder, with a position of its own.
  const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    // EBADF is taken only when errno is 0, so a failed open never leaves error_ at 0, and next
    // then returns false at once.
    error_ = errno != 0 ? errno : EBADF;
    if (listing >= 0) ::close(listing);
    return;
  }
  dir_ = dir;
}

FolderNames::~FolderNames() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
}

bool FolderNames::next(std::string& name) {
  if (dir_ == nullptr) return false;
  // errno is cleared before each readdir because a null return means either the end, with errno
  // still 0, or a failure that sets it; error_ takes whichever it was.
  errno = 0;
  for (const dirent* entry; (entry = ::readdir(static_cast<DIR*>(dir_))) != nullptr; errno = 0) {
    const char* found = entry->d_name;
    if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0) continue;
    name = found;
    return true;
  }
  error_ = errno;
  return false;
}

bool listFolderNames(int folderFd, std::vector<std::string>& names) {
  FolderNames listing(folderFd);
  for (std::string name; listing.next(name);) names.push_back(name);
  errno = listing.error();
  return errno == 0;
}

}  // namespace velmora::agent
