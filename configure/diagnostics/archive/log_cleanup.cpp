#include "configure/diagnostics/archive/log_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;

namespace {
bool holds(const fs::path& folder, const fs::path& inner) {
  auto f = folder.begin(), i = inner.begin();
  for (; f != folder.end() && !f->empty(); ++f, ++i)
    if (i == inner.end() || *f != *i) return false;
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

std::optional<std::string> unsafeLogTree(const fs::path& tree, const fs::path& installDir) {
  std::error_code error;
  if (!fs::exists(tree, error)) return std::nullopt;
  const fs::path target = fs::canonical(tree, error);
  if (error) return std::nullopt;
  const fs::path install = fs::weakly_canonical(installDir, error);
  if (target == "/" || (!error && holds(target, install)))
    return tree.string() + " is " + target.string() + ", which holds the installation";
  // A tree from outside (/VHLogging) that leads into the installation would copy and
  // empty the product's own folders, its var/tmp with the new archive among them.
  const fs::path from = fs::weakly_canonical(tree.parent_path(), error);
  if (!error && holds(install, target) && !holds(install, from))
    return tree.string() + " is " + target.string() + ", which is inside the installation";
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

bool HeldLogTree::copyTo(const fs::path& destination) const {
  if (tree_) return copyEntryAt(tree_.get(), ".", destination, CopyRules{}) == 0;
  return copyEntryAt(entry_.folder.get(), entry_.name, destination, CopyRules{}) == 0;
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
  if (!tree_) return S_ISLNK(named_.st_mode) || ::unlinkat(entry_.folder.get(), entry_.name.c_str(), 0) == 0;
  const bool emptied = removeFolderContents(tree_.get());
  if (S_ISLNK(named_.st_mode) || !emptied) return emptied;
  return ::unlinkat(entry_.folder.get(), entry_.name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace velmora::configure
