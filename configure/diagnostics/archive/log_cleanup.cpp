#include "configure/diagnostics/archive/log_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;

namespace {
// The most folders climbed from a folder towards "/": far deeper than any real tree.
constexpr int kMostLevels = 4096;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder, or a folder above it, is wanted: climbed by ".." through
// descriptors, so no path is looked up again.
bool climbsTo(int folderFd, const struct stat& wanted) {
  agent::UniqueFd at(::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; at && level < kMostLevels; ++level) {
    struct stat here {};
    struct stat above {};
    if (::fstat(at.get(), &here) != 0) return false;
    if (sameFile(here, wanted)) return true;
    agent::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up || ::fstat(up.get(), &above) != 0 || sameFile(above, here)) return false;  // "/" reached
    at = std::move(up);
  }
  return false;
}

bool isRootFolder(int folderFd) {
  struct stat here {};
  struct stat above {};
  return ::fstat(folderFd, &here) == 0 && ::fstatat(folderFd, "..", &above, 0) == 0 && sameFile(here, above);
}

// What the descriptor names, for messages only.
std::string nameOf(int fd) {
  std::error_code error;
  const fs::path named = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : named.string();
}
}  // namespace

std::optional<std::string> unsafeLogTree(const fs::path& tree, const fs::path& installDir) {
  HeldLogTree held;
  if (!held.hold(tree)) return std::nullopt;
  return held.unsafeFor(installDir);
}

std::optional<std::string> HeldLogTree::unsafeFor(const fs::path& installDir) const {
  // What the name leads to (a link followed by the walk's rule), and the folder that
  // holds it.
  agent::WalkedEntry walked;
  agent::UniqueFd target;
  if (tree_)
    target.reset(::fcntl(tree_.get(), F_DUPFD_CLOEXEC, 0));
  else if (entry_.duplicateInto(walked))
    target = agent::openWalkedEntry(walked, O_PATH);
  if (!target) return std::nullopt;
  const int within = tree_ ? target.get() : walked.folder.get();
  const agent::UniqueFd install = agent::openFolder(installDir);
  struct stat installed {};
  const bool known = install && ::fstat(install.get(), &installed) == 0;
  if ((tree_ && isRootFolder(target.get())) || (known && tree_ && climbsTo(install.get(), held_)))
    return path_.string() + " is " + nameOf(target.get()) + ", which holds the installation";
  // A tree from outside (/VHLogging) that leads into the installation would copy and
  // empty the product's own folders, its var/tmp with the new archive among them.
  if (known && climbsTo(within, installed) && !climbsTo(entry_.folder.get(), installed))
    return path_.string() + " is " + nameOf(target.get()) + ", which is inside the installation";
  return std::nullopt;
}

bool HeldLogTree::hold(const fs::path& tree) {
  path_ = tree;
  if (!agent::walkToEntry(tree, entry_)) return false;
  if (::fstatat(entry_.folder.get(), entry_.name.c_str(), &named_, AT_SYMLINK_NOFOLLOW) != 0) return false;
  agent::WalkedEntry walked;
  if (!entry_.duplicateInto(walked)) return false;
  tree_ = agent::openWalkedEntry(walked, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (tree_) return ::fstat(tree_.get(), &held_) == 0;
  if (errno != ENOTDIR) return false;
  held_ = named_;  // a file: copied and removed as one (a link to one is left as it is)
  return true;
}

bool HeldLogTree::copyTo(const fs::path& destination, std::uint64_t* copied) const {
  CopyRules rules;
  rules.copied = copied;
  if (tree_) return copyEntryAt(tree_.get(), ".", destination, rules) == 0;
  return copyEntryAt(entry_.folder.get(), entry_.name, destination, rules) == 0;
}

bool HeldLogTree::remove(std::string& why) const {
  // The name must still be what it was, and still lead to the tree that was copied.
  struct stat named {};
  bool same = ::fstatat(entry_.folder.get(), entry_.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              sameFile(named, named_) && (named.st_mode & S_IFMT) == (named_.st_mode & S_IFMT);
  if (same && tree_) {
    agent::WalkedEntry again;
    struct stat now {};
    const agent::UniqueFd reached = entry_.duplicateInto(again)
                                        ? agent::openWalkedEntry(again, O_RDONLY | O_DIRECTORY | O_NONBLOCK)
                                        : agent::UniqueFd();
    same = reached && ::fstat(reached.get(), &now) == 0 && sameFile(now, held_);
  }
  if (!same) {
    why = path_.string() + " is no longer the tree that was copied";
    return false;
  }
  // A file of one name only: removing a second name of another file (planted as the
  // log) is not the clean-up's to do.
  if (!tree_ && S_ISREG(named.st_mode) && named.st_nlink != 1) {
    why = path_.string() + " has more than one link";
    return false;
  }
  // What cannot be removed is named, so that the caller says the logs were kept.
  const auto failed = [&] {
    why = path_.string() + " was not removed whole" + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    return false;
  };
  errno = 0;
  if (!tree_) return S_ISLNK(named_.st_mode) || ::unlinkat(entry_.folder.get(), entry_.name.c_str(), 0) == 0 || failed();
  if (!removeFolderContents(tree_.get())) return failed();
  if (S_ISLNK(named_.st_mode)) return true;
  return ::unlinkat(entry_.folder.get(), entry_.name.c_str(), AT_REMOVEDIR) == 0 || failed();
}

}  // namespace velmora::configure
