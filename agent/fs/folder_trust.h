#pragma once
// The one rule for entries of folders that other accounts may write (an installation's
// var/tmp, a module folder owned by a component's account, /tmp, a working folder):
// what such an account plants there (a link, a FIFO, a device, a file of its own) is
// never followed, opened blocking or written through. The kernel's protected_symlinks
// and protected_fifos rules do the like, but many hosts have them off.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"

namespace velmora::agent {

// The entry belongs to root or the effective user.
bool isOwnedByRootOrUs(const struct stat& st);

// No account but root or the effective user can change the folder's entries: it is
// owned by one of them and writable by neither its group nor others.
bool isTrustedFolder(const struct stat& folder);
// A folder in which root or the effective user may create entries that nobody else
// can rename or replace: owned by one of them, and trusted or sticky.
bool isSafeToCreateIn(const struct stat& folder);


// The folder that holds path: its parent, or "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& path);

// Opens name in the folder folderFd without following a link or blocking, and keeps
// it only when it is still the entry an earlier lstat saw (same device and inode):
// an entry exchanged in between is refused (errno ESTALE).
UniqueFd openSeenEntry(int folderFd, const char* name, const struct stat& seen, int flags = O_RDONLY);

// Creates the folder path with exactly mode (whatever the umask), in a parent reached by
// the path walk (path_walk.h) that must be safe to create in (errno EPERM otherwise). Returns the new folder opened
// O_DIRECTORY|O_NOFOLLOW and checked to be a folder of the effective user's, with its
// mode set through that descriptor; invalid, with errno, on failure.
UniqueFd createFolder(const std::filesystem::path& path, mode_t mode);

}  // namespace velmora::agent
