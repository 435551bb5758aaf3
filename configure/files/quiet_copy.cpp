/*
 * Copies files and folder trees by reaching every source through the path walk's entries and
 * descriptors, and writing each copy as a new file created exclusively. TreeCopy holds one copy's
 * shared state: the rules, the budget used so far, the destination folder's identity and the
 * folders on the current descent. copyWalked opens the start, copyOpen dispatches by type,
 * copyFolder lists the names, and copyChild re-checks each name and opens it relative to its
 * folder. Single files go through copyOpenedFile, which copyOpenedFileBounded wraps to cut long
 * files. removeFolderContents walks descriptors the same way to delete.
 */
#include "configure/files/quiet_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/folder_trust.h"
#include "configure/files/fd_copy.h"
#include "configure/files/popen_command.h"

namespace velmora::configure {
namespace fs = std::filesystem;
namespace {

using agent::UniqueFd;
using FileId = std::pair<dev_t, ino_t>;

// Device and inode together identify an entry, so two paths or descriptors can be compared for
// being the same file.
FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Callers clear errno first, so a failure that set no errno still yields a nonzero fallback such
// as EIO.
int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

// Opens the walked entry for reading, a folder or anything else, without blocking and
// by the rule; status is its fstat.
UniqueFd openForCopy(agent::WalkedEntry& entry, struct stat& status) {
  // A second entry is taken before the first open, so the retry for a non-folder opens from an
  // entry of its own.
  agent::WalkedEntry second;
  if (!entry.duplicateInto(second)) return UniqueFd();
  // O_DIRECTORY fails with ENOTDIR for anything but a folder; only then is it reopened
  // non-blocking, so a FIFO open returns at once instead of waiting for a writer.
  UniqueFd fd = agent::openWalkedEntry(entry, O_RDONLY | O_NONBLOCK | O_DIRECTORY);
  if (!fd && errno == ENOTDIR) fd = agent::openWalkedEntry(second, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd || ::fstat(fd.get(), &status) != 0) return UniqueFd();
  return fd;
}

// Reads blocking from here on: it was opened non-blocking only so that a FIFO could
// not hold the open up.
UniqueFd keepRegular(UniqueFd fd, struct stat& status) {
  if (!fd) return fd;
  if (::fstat(fd.get(), &status) != 0) return UniqueFd();
  // Anything but a regular file fails with EINVAL, and the descriptor is closed on return.
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class TreeCopy {
 public:
  TreeCopy(const CopyRules& rules, const fs::path& destination) : rules_(rules) {
    // A destination folder that exists already is the one to skip below the source.
    struct stat st {};
    // When the destination does not exist yet, top_ stays empty until copyFolder creates it.
    if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) top_ = idOf(st);
  }

  // Copies what the walked entry leads to.
  int copyWalked(agent::WalkedEntry& entry, const fs::path& destination) {
    struct stat st {};
    // Cleared so errorOr can tell a failed open that set no errno and report EIO.
    errno = 0;
    const UniqueFd in = openForCopy(entry, st);
    if (!in) return errorOr(EIO);
    return copyOpen(in.get(), st, destination, entry.wholePathTrusted && entry.folderTrusted());
  }

 private:
  int copyOpen(int in, const struct stat& st, const fs::path& destination, bool folderTrusted) {
    if (S_ISREG(st.st_mode)) {
      // Only a file whose whole path and folder are trusted is read without a bound.
      const std::uint64_t bound = folderTrusted ? UINT64_MAX : rules_.untrustedFileBound;
      // The charge is the seen size capped by the bound; with budget 100, 60 used and a 50-byte
      // file, 50 > 40 gives EFBIG and nothing is copied. used_ grows only by a size that passed
      // this test, so the subtraction never wraps.
      const auto size = std::min(static_cast<std::uint64_t>(st.st_size), bound);
      if (size > rules_.budget - used_) return EFBIG;
      ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
      std::uint64_t taken = 0;
      // Without a given mode the source's bits are masked: 0775 becomes 0640, 0700 becomes 0600.
      const int error = copyOpenedFileBounded(in, st, destination, rules_.fileMode.value_or(st.st_mode & kMostFileMode),
                                              rules_.replaceFile, bound, taken);
      // Budget and byte count grow only for a copy that finished.
      if (error == 0) {
        used_ += size;
        if (rules_.copied) *rules_.copied += taken;
      }
      return error == EFBIG ? EIO : error;  // EFBIG says the budget was reached
    }
    if (S_ISDIR(st.st_mode)) return copyFolder(in, st, destination, folderTrusted);
    return rules_.strict ? ENOTSUP : 0;  // FIFOs, sockets and devices hold nothing to copy
  }

  // pathTrusted: nobody else could change the folders above this one.
  int copyFolder(int folderFd, const struct stat& st, const fs::path& destination, bool pathTrusted) {
    if (top_ && *top_ == idOf(st)) return rules_.strict ? ELOOP : 0;  // the copy itself
    // ancestors_ holds just the folders on the current chain, so this is a link leading back up;
    // it is an error whatever strict says.
    if (ancestors_.count(idOf(st)) != 0) return ELOOP;                // met again below itself through a link
    std::error_code ec;
    // An existing destination is accepted only as a real folder, not a link to one; any other
    // existing entry gives EEXIST.
    if (!fs::create_directory(destination, ec) && (ec || !fs::is_directory(fs::symlink_status(destination))))
      return ec ? ec.value() : EEXIST;
    // The first folder created becomes top_, so a destination inside the source is recognised when
    // the walk reaches it.
    if (!top_) {
      struct stat created {};
      if (::lstat(destination.c_str(), &created) != 0) return errno;
      top_ = idOf(created);
    }
    agent::FolderNames names(folderFd);
    ancestors_.insert(idOf(st));
    int error = 0;
    // Trust only narrows on the way down: one folder others can write makes everything below it
    // untrusted.
    const bool trusted = pathTrusted && agent::isTrustedFolder(st);
    // The loop stops at the first error a child returns.
    for (std::string name; error == 0 && names.next(name);)
      error = copyChild(folderFd, trusted, name, destination / name);
    if (error == 0) error = names.error();
    ancestors_.erase(idOf(st));
    const mode_t mode = rules_.folderMode.value_or(st.st_mode & kMostFolderMode);
    // The mode is set after the children, so a mode without the owner's write bit cannot block
    // their creation; 0777 becomes 0750 by default.
    if (error == 0 && ::chmod(destination.c_str(), mode) != 0) error = errno;
    return error;
  }

  // The entry name of the open folder: opened relative to it, by the rule, and only
  // while it is still the entry lstat saw, so that a file exchanged meanwhile (for a
  // link to a root-only file, say) ends the copy instead of landing in it.
  int copyChild(int folderFd, bool folderTrusted, const std::string& name, const fs::path& destination) {
    struct stat seen {};
    // Seen without following, so a link is judged as a link.
    if (::fstatat(folderFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(seen.st_mode) && !rules_.followLinks) return copyLink(folderFd, name, destination);
    // Other types are left out before any open, so a FIFO here is never opened.
    if (!S_ISLNK(seen.st_mode) && !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) return rules_.strict ? ENOTSUP : 0;
    agent::WalkedEntry entry;
    if (!agent::entryInFolder(folderFd, name, entry)) return errorOr(EIO);
    struct stat st {};
    errno = 0;
    const UniqueFd in = openForCopy(entry, st);
    if (!in) return errorOr(EIO);
    // For a link the target's identity differs from the link's own, so only non-links are
    // compared.
    if (!S_ISLNK(seen.st_mode) && idOf(st) != idOf(seen)) return ESTALE;
    // A link followed by the rule left its target's folder in entry.
    return copyOpen(in.get(), st, destination, folderTrusted && (!S_ISLNK(seen.st_mode) || entry.folderTrusted()));
  }

  static int copyLink(int folderFd, const std::string& name, const fs::path& destination) {
    std::array<char, PATH_MAX> target;
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    // A result that fills the whole buffer may be truncated.
    if (static_cast<size_t>(length) == target.size()) return ENAMETOOLONG;
    std::error_code ec;
    fs::create_symlink(std::string(target.data(), static_cast<size_t>(length)), destination, ec);
    return ec.value();
  }

  const CopyRules& rules_;
  // The sum of capped sizes of the files copied so far.
  std::uint64_t used_ = 0;  // of the budget
  std::optional<FileId> top_;
  std::set<FileId> ancestors_;
};

}  // namespace

UniqueFd openSourceFile(const fs::path& path, struct stat& status) {
  return keepRegular(agent::openEntry(path, O_RDONLY | O_NONBLOCK | O_NOCTTY), status);
}

UniqueFd openSourceFileAt(int folderFd, const std::string& name, struct stat& status) {
  agent::WalkedEntry entry;
  if (!agent::entryInFolder(folderFd, name, entry)) return UniqueFd();
  return keepRegular(agent::openWalkedEntry(entry, O_RDONLY | O_NONBLOCK | O_NOCTTY), status);
}

int copyOpenedFile(int source, const fs::path& destination, mode_t mode, bool replace) {
  struct stat seen {};
  if (::fstat(source, &seen) != 0) return errno;
  // The size seen is the file's size now.
  return copyOpenedFile(source, seen, destination, mode, replace);
}

int copyOpenedFile(int source, const struct stat& seen, const fs::path& destination, mode_t mode, bool replace) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // O_EXCL with O_NOFOLLOW fails with EEXIST on any existing name, also a dangling link, so
  // nothing is written through it; the copy stays 0600 until the fchmod below.
  UniqueFd out(::open(destination.c_str(), kCreate, 0600));
  if (!out && errno == EEXIST && replace) {
    struct stat st {};
    // Only a non-folder is unlinked, and the new file is again created exclusively.
    if (::lstat(destination.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(destination.c_str()) == 0)
      out.reset(::open(destination.c_str(), kCreate, 0600));
  }
  if (!out) return errno;
  std::array<char, 65536> buffer;
  errno = 0;
  int error = 0;
  if (!copyFileData(source, out.get(), buffer, seen)) error = errorOr(EIO);
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;
  if (error == 0 && out.close() != 0) error = errno;
  // Any failure removes the partly written copy.
  if (error != 0) ::unlink(destination.c_str());
  return error;
}

int copyOpenedFileBounded(int source, const struct stat& seen, const fs::path& destination, mode_t mode, bool replace,
                          std::uint64_t bound, std::uint64_t& taken) {
  const auto size = static_cast<std::uint64_t>(seen.st_size);
  taken = std::min(size, bound);
  if (size <= bound) return copyOpenedFile(source, seen, destination, mode, replace);
  struct stat head = seen;
  // With bound 1000 and a 5000-byte file, 1000 bytes are copied, taken is 1000, and the cut line
  // follows.
  head.st_size = static_cast<off_t>(bound);
  if (const int error = copyOpenedFile(source, head, destination, mode, replace); error != 0) return error;
  const UniqueFd out(::open(destination.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  const std::string_view cut = kSectionCutLine;
  if (out && ::write(out.get(), cut.data(), cut.size()) == static_cast<ssize_t>(cut.size())) return 0;
  const int error = errorOr(EIO);
  ::unlink(destination.c_str());
  return error;
}

int copyEntry(const fs::path& source, const fs::path& destination, const CopyRules& rules) {
  agent::WalkedEntry entry;
  if (!agent::walkToEntry(source, entry)) return errorOr(ENOENT);
  // A fresh TreeCopy per call starts with nothing used and no ancestors.
  return TreeCopy(rules, destination).copyWalked(entry, destination);
}

int copyEntryAt(int folderFd, const std::string& name, const fs::path& destination, const CopyRules& rules) {
  agent::WalkedEntry entry;
  if (!agent::entryInFolder(folderFd, name, entry)) return errorOr(EIO);
  return TreeCopy(rules, destination).copyWalked(entry, destination);
}

void copyFileQuietly(const fs::path& source, const fs::path& destination) {
  struct stat st {};
  const UniqueFd in = openSourceFile(source, st);
  // Never replaces, and any error is dropped.
  if (in) copyOpenedFile(in.get(), st, destination, st.st_mode & kMostFileMode);
}

void copyTreeQuietly(const fs::path& source, const fs::path& destination) { copyTreeChecked(source, destination); }

bool copyTreeChecked(const fs::path& source, const fs::path& destination) {
  // Default rules: links copied as links, FIFOs, sockets and devices skipped, no budget and no
  // bound.
  return copyEntry(source, destination, CopyRules{}) == 0;
}

bool removeFolderContents(int folderFd, int depth) {
  // Below the allowed depth nothing is removed and failure is reported, which makes each folder
  // above fail to remove as well.
  if (depth < 0) return false;
  bool removed = true;
  agent::FolderNames names(folderFd);
  for (std::string name; names.next(name);) {
    struct stat seen {};
    if (::fstatat(folderFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry gone since it was listed counts as removed.
      removed = removed && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(seen.st_mode)) {
      const UniqueFd sub(
          ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      // The descriptor must be the folder lstat saw; one exchanged meanwhile keeps its contents,
      // and its unlinkat below fails unless it is empty.
      if (!sub || ::fstat(sub.get(), &st) != 0 || idOf(st) != idOf(seen)) {
        removed = false;  // exchanged meanwhile: left alone
        continue;
      }
      // Contents go first, since AT_REMOVEDIR removes only an empty folder.
      removed = removeFolderContents(sub.get(), depth - 1) && removed;
    }
    if (::unlinkat(folderFd, name.c_str(), S_ISDIR(seen.st_mode) ? AT_REMOVEDIR : 0) != 0) removed = false;
  }
  return removed && names.error() == 0;
}

bool createDirectoriesQuietly(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  // A path naming a file, or a path below one, gives false.
  return !ec && fs::is_directory(path, ec);
}

}  // namespace velmora::configure
