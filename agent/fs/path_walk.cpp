#include "agent/fs/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string_view>

#include "agent/fs/folder_trust.h"

namespace velmora::agent {
namespace fs = std::filesystem;
namespace {

// As the kernel: at most 40 links on one walk.
constexpr int kMaxLinks = 40;

bool fail(int error) {
  errno = error;
  return false;
}

UniqueFd refuseOpen(int error) {
  errno = error;
  return UniqueFd();
}

bool onProcFileSystem(int fd) {
  struct statfs fsStat {};
  return ::fstatfs(fd, &fsStat) == 0 && fsStat.f_type == PROC_SUPER_MAGIC;
}

// The link in a folder: followed when the folder is trusted, or sticky, root's or the
// effective user's, and the link is theirs with no second name. In another account's
// sticky folder that account may have moved root's link in from elsewhere, and a hard
// link (where protected_hardlinks is off) is a second name root never gave it.
bool mayFollow(const struct stat& folder, const struct stat& link) {
  if (isTrustedFolder(folder)) return true;
  return (folder.st_mode & S_ISVTX) != 0 && isOwnedByRootOrUs(folder) && isOwnedByRootOrUs(link) &&
         link.st_nlink == 1;
}

// Whether nobody but root or the effective user can change the entry below folder:
// the folder is trusted, or it is sticky and the entry is theirs.
bool holdsEntryFirmly(const struct stat& folder, const struct stat& below) {
  return isTrustedFolder(folder) ||
         ((folder.st_mode & S_ISVTX) != 0 && isOwnedByRootOrUs(folder) && isOwnedByRootOrUs(below));
}

void splitInto(std::string_view text, std::deque<std::string>& parts, bool atFront) {
  std::deque<std::string> split;
  while (!text.empty()) {
    const size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") split.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (atFront) {
    parts.insert(parts.begin(), split.begin(), split.end());
  } else {
    parts.insert(parts.end(), split.begin(), split.end());
  }
}

// One walk: the folder reached so far and the names still to go.
class Walk {
 public:
  bool start(const fs::path& path) {
    std::string text = path.native();
    if (text.empty()) return fail(ENOENT);
    if (text.front() != '/') {
      std::error_code ec;
      const fs::path cwd = fs::current_path(ec);
      if (ec) return fail(ec.value());
      text = cwd.native() + "/" + text;
    }
    // "a/b/" and "a/b/." name the folder b itself.
    endsAtFolder_ = text.back() == '/' || text.ends_with("/.");
    splitInto(text, rest_, false);
    return toRoot();
  }

  // Follows the link opened as linkFd (O_PATH) in the current folder by the rule: its
  // target's names go before those still to walk.
  bool follow(int linkFd, const struct stat& link) {
    if (!mayFollow(folderStat_, link)) return fail(ELOOP);
    firm_ = firm_ && holdsEntryFirmly(folderStat_, link);
    if (++links_ > kMaxLinks) return fail(ELOOP);
    std::string target(static_cast<size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlinkat(linkFd, "", target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= target.size()) return fail(ENAMETOOLONG);  // changed meanwhile
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return fail(ENOENT);
    splitInto(target, rest_, true);
    if (target.front() == '/') {
      const bool firm = firm_;
      if (!toRoot()) return false;
      firm_ = firm_ && firm;
    }
    return true;
  }

  // Walks every name but the last; false with errno.
  bool toLastName() {
    while (rest_.size() > 1 || (rest_.size() == 1 && rest_.front() == "..")) {
      if (!step()) return false;
    }
    return true;
  }

  // Walks every name, the last too.
  bool toEnd() {
    while (!rest_.empty()) {
      if (!step()) return false;
    }
    return true;
  }

  // Walks to the last name and takes it; "." when the names lead to a folder ("/",
  // "a/..", "a/b/").
  bool toLastName(std::string& name) {
    if (!toLastName()) return false;
    if (endsAtFolder_ && !toEnd()) return false;
    endsAtFolder_ = false;
    if (rest_.empty()) {
      name = ".";
    } else {
      name = std::move(rest_.front());
      rest_.pop_front();
    }
    return true;
  }
  // Missing names are made as folders with mode while walking.
  void makeMissing(mode_t mode) {
    making_ = true;
    makeMode_ = mode;
  }
  int folderFd() const { return folder_.get(); }
  const struct stat& folderStat() const { return folderStat_; }
  bool firm() const { return firm_; }
  void loosen() { firm_ = false; }

  void moveInto(WalkedEntry& entry) {
    entry.folder = std::move(folder_);
    entry.folderStat = folderStat_;
    entry.wholePathTrusted = firm_;
  }
  void resumeFrom(WalkedEntry& entry) {
    folder_ = std::move(entry.folder);
    folderStat_ = entry.folderStat;
    firm_ = entry.wholePathTrusted;
  }

  // The folder's own links (/proc/self/fd/N and the like) are the kernel's: it follows them.
  bool inProc() const { return onProcFileSystem(folder_.get()); }

 private:
  bool toRoot() {
    folder_.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_ || ::fstat(folder_.get(), &folderStat_) != 0) return false;
    firm_ = isTrustedFolder(folderStat_);
    return true;
  }

  bool enter(UniqueFd next, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    firm_ = firm_ && holdsEntryFirmly(folderStat_, st);
    folder_ = std::move(next);
    folderStat_ = st;
    return true;
  }

  bool step() {
    const std::string name = std::move(rest_.front());
    rest_.pop_front();
    if (name == "..") {
      UniqueFd parent(::openat(folder_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (!parent || ::fstat(parent.get(), &st) != 0) return false;
      // The parent is what held this folder: changeable by whoever could change it.
      firm_ = firm_ && isTrustedFolder(st);
      folder_ = std::move(parent);
      folderStat_ = st;
      return true;
    }
    if (inProc()) {
      // The kernel follows its own links here (/proc/self/cwd, /proc/self/fd/N), to
      // folders whose way from "/" nobody looked at: what lies below is not held firmly.
      UniqueFd next(::openat(folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (!next || ::fstat(next.get(), &st) != 0) return false;
      if (!enter(std::move(next), st)) return false;
      firm_ = false;
      return true;
    }
    UniqueFd next(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && making_) {
      // Made here, then entered as what is there now: one made meanwhile, or a link
      // put in its place, is judged like any other.
      if (::mkdirat(folder_.get(), name.c_str(), makeMode_) != 0 && errno != EEXIST) return false;
      next.reset(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    if (!next || ::fstat(next.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return follow(next.get(), st);
    return enter(std::move(next), st);
  }

  UniqueFd folder_;
  struct stat folderStat_ {};
  std::deque<std::string> rest_;
  bool firm_ = false;
  bool endsAtFolder_ = false;
  bool making_ = false;
  mode_t makeMode_ = 0;
  int links_ = 0;
};

// The rule for an entry of a folder that is not trusted (or any, under EntryRule::Always).
bool passesEntryRule(const struct stat& st, int flags) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (S_ISDIR(st.st_mode)) return (flags & O_DIRECTORY) != 0 && !writing;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  return !writing || st.st_uid == ::geteuid();
}

// Opens name in folder without following a link at it and checks the result; sets
// isLink when the name turned out to be a link (which is then for the caller to follow).
// Every open is non-blocking, in a trusted folder too: a FIFO with no peer is never
// waited on (for writing it is refused); the descriptor then blocks as the flags ask.
UniqueFd openLastName(int folder, const std::string& name, int flags, mode_t mode, bool guarded, bool& isLink) {
  isLink = false;
  const int opened = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  UniqueFd fd(::openat(folder, name.c_str(), opened, mode));
  if (!fd) {
    const int error = errno;
    if (error == ENXIO) return refuseOpen(guarded ? EPERM : ENXIO);  // a FIFO without a reader, opened for writing
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      // An exclusive create never goes through a link, wherever it leads.
      if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return refuseOpen(EEXIST);
      isLink = true;
      return refuseOpen(ELOOP);
    }
    return refuseOpen(error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (S_ISLNK(st.st_mode)) {  // O_PATH|O_NOFOLLOW opens the link itself: it is followed by the rule
    isLink = true;
    return refuseOpen(ELOOP);
  }
  if (guarded && !passesEntryRule(st, flags)) return refuseOpen(EPERM);
  // An O_PATH descriptor has no status flags to set (fcntl refuses it with EBADF).
  if ((flags & (O_NONBLOCK | O_PATH)) == 0 &&
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return UniqueFd();
  }
  if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) &&
      ::ftruncate(fd.get(), 0) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace

bool WalkedEntry::folderTrusted() const { return isTrustedFolder(folderStat); }

bool WalkedEntry::duplicateInto(WalkedEntry& copy) const {
  copy.folder.reset(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  copy.folderStat = folderStat;
  copy.name = name;
  copy.wholePathTrusted = wholePathTrusted;
  return static_cast<bool>(copy.folder);
}

bool entryInFolder(int folderFd, const std::string& name, WalkedEntry& entry) {
  entry.folder.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!entry.folder || ::fstat(entry.folder.get(), &entry.folderStat) != 0) return false;
  entry.name = name;
  entry.wholePathTrusted = false;
  return true;
}

bool walkToEntry(const fs::path& path, WalkedEntry& entry) {
  Walk walk;
  if (!walk.start(path) || !walk.toLastName(entry.name)) return false;
  walk.moveInto(entry);
  return true;
}

UniqueFd openWalkedEntry(WalkedEntry& entry, int flags, mode_t mode, EntryRule rule) {
  Walk walk;
  walk.resumeFrom(entry);
  std::string name = entry.name;
  for (;;) {
    if (walk.inProc()) {
      // The kernel's own links: /proc/self/fd/N names an open descriptor, not a path.
      // What such a link leads to was never walked.
      struct stat st {};
      if (::fstatat(walk.folderFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) walk.loosen();
      // Not waiting for a FIFO's or pipe's peer here either.
      UniqueFd fd(::openat(walk.folderFd(), name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
      const int error = errno;
      if (fd && (flags & (O_NONBLOCK | O_PATH)) == 0 &&
          ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        fd.reset();
      }
      walk.moveInto(entry);
      entry.name = name;
      if (!fd) errno = error;
      return fd;
    }
    const bool guarded = rule == EntryRule::Always || !isTrustedFolder(walk.folderStat());
    bool isLink = false;
    UniqueFd fd = openLastName(walk.folderFd(), name, flags, mode, guarded, isLink);
    // A file that must be one's own is never reached through a link.
    if (fd || !isLink || rule == EntryRule::Always) {
      const int error = errno;
      walk.moveInto(entry);
      entry.name = name;
      errno = error;
      return fd;
    }
    UniqueFd link(::openat(walk.folderFd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!link || ::fstat(link.get(), &st) != 0) return UniqueFd();
    if (!S_ISLNK(st.st_mode)) return refuseOpen(ESTALE);  // exchanged meanwhile
    if (!walk.follow(link.get(), st) || !walk.toLastName(name)) return UniqueFd();
  }
}

UniqueFd openEntry(const fs::path& path, int flags, mode_t mode, EntryRule rule) {
  WalkedEntry entry;
  if (!walkToEntry(path, entry)) return UniqueFd();
  return openWalkedEntry(entry, flags, mode, rule);
}

UniqueFd openFolder(const fs::path& path) {
  WalkedEntry entry;
  if (!walkToEntry(path, entry)) return UniqueFd();
  return openWalkedEntry(entry, O_RDONLY | O_DIRECTORY);
}

UniqueFd holdEntry(const fs::path& path, struct stat& st) {
  WalkedEntry entry;
  if (!walkToEntry(path, entry)) return UniqueFd();
  UniqueFd held = openWalkedEntry(entry, O_PATH);
  if (!held && errno == EPERM) {
    // Refused only as no regular file with one link in a folder others can write: held
    // as it is (no link is left at the name: the rule refused those with ELOOP).
    held.reset(::openat(entry.folder.get(), entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!held || ::fstat(held.get(), &st) != 0) return UniqueFd();
  if (S_ISLNK(st.st_mode)) return refuseOpen(ELOOP);  // exchanged meanwhile
  return held;
}

bool makeFolders(const fs::path& path, mode_t mode) {
  Walk walk;
  if (!walk.start(path)) return false;
  walk.makeMissing(mode);
  return walk.toEnd();
}

bool isWhollyTrustedFile(const fs::path& path, fs::path& resolved, std::string& why) {
  WalkedEntry entry;
  UniqueFd fd;
  if (walkToEntry(path, entry)) fd = openWalkedEntry(entry, O_RDONLY | O_NONBLOCK, 0, EntryRule::ByFolder);
  if (!fd) {
    why = errno == ELOOP ? "a link on its path is in a folder others can write" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (!entry.wholePathTrusted || !holdsEntryFirmly(entry.folderStat, st)) {
    why = "a folder on its path can be changed by another account";
    return false;
  }
  if (!isOwnedByRootOrUs(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "the file can be changed by another account";
    return false;
  }
  std::error_code ec;
  resolved = fs::canonical(path, ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  return true;
}

bool isWhollyTrustedFolder(const fs::path& path) {
  WalkedEntry entry;
  if (!walkToEntry(path, entry)) return false;
  const UniqueFd folder = openWalkedEntry(entry, O_PATH | O_DIRECTORY);
  struct stat st {};
  return folder && ::fstat(folder.get(), &st) == 0 && entry.wholePathTrusted &&
         holdsEntryFirmly(entry.folderStat, st) && isTrustedFolder(st);
}

bool removeOwnRegularFile(int folderFd, const char* name) {
  struct stat st {};
  if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return fail(EPERM);
  return ::unlinkat(folderFd, name, 0) == 0;
}

std::string childNameOf(int fd, bool folder) {
  return "/proc/self/fd/" + std::to_string(fd) + (folder ? "/" : "");
}

}  // namespace velmora::agent
