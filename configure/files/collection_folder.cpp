/*
 * Creates the folder a collection is gathered into and holds it open by descriptor, together with
 * a descriptor to its parent. The folder is removed later only while its name in the parent still
 * leads to that same folder. createFreshCollectionFolder tries numbered variants of a name,
 * skipping any variant whose archive name is already taken. refusal turns an EPERM into a reason
 * about the parent folder's owner or permissions. CollectionRun::endInterrupted removes the folder
 * and reports the interrupt.
 */
#include "configure/files/collection_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <string>
#include <utility>

#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/process/interrupt_guard.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {

namespace {

// Why the folder that holds path, as the path walk reaches it, is not safe to create
// in, or nothing.
std::string refusal(const std::filesystem::path& path) {
  const std::filesystem::path folder = agent::folderOf(path);
  agent::WalkedEntry entry;
  // Returns nothing when the walk cannot reach the entry, so the caller falls back to strerror.
  if (!agent::walkToEntry(path, entry)) return {};
  const struct stat& st = entry.folderStat;
  if (agent::isSafeToCreateIn(st)) return {};
  // The owner is neither root nor this account; every other unsafe case is reported as writable by
  // others without the sticky bit.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return folder.string() + " belongs to another account";
  return folder.string() + " can be written by other accounts and is not sticky";
}

}  // namespace

// /proc/self resolves to whichever process reads it, so this path is valid only inside this
// process.
std::filesystem::path CollectionFolder::held() const { return "/proc/self/fd/" + std::to_string(fd.get()); }

// A child would resolve /proc/self to itself, so this path names this process by its pid instead.
std::string CollectionFolder::heldForChildren() const {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd.get());
}

bool CollectionFolder::stillNamed() const {
  struct stat folder {
  }, named{};
  // Compares device and inode without following a link. It is false when no parent is held, which
  // createCollectionFolder arranges when the name did not match at creation.
  return fd && parent && ::fstat(fd.get(), &folder) == 0 &&
         ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && folder.st_dev == named.st_dev &&
         folder.st_ino == named.st_ino;
}

bool CollectionFolder::remove(std::string* why) const {
  // Repeated calls after a successful removal succeed without touching the filesystem again.
  if (removed) return true;
  const auto failed = [&](int error) {
    // Maps an errno of 0 to EIO, so a failure is never described by the text for error 0.
    if (why != nullptr) *why = std::strerror(error != 0 ? error : EIO);
    return false;
  };
  if (!fd) return failed(EBADF);
  // The contents go first because AT_REMOVEDIR removes only an empty folder.
  if (!removeFolderContents(fd.get())) return failed(errno);
  // Refuses with ESTALE once the name leads elsewhere, so a replacement placed at the name is
  // never removed.
  if (!stillNamed()) return failed(ESTALE);
  removed = ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
  return removed || failed(errno);
}

int CollectionRun::endInterrupted(int signal, std::ostream& err) const {
  const bool removed = folder_.remove();
  // The path is left out only when the folder was removed and namedWhenRemoved_ is false.
  err << "interrupted by " << agent::interruptName(signal) << ": the " << noun_
      << (removed && !namedWhenRemoved_ ? std::string() : " " + path_)
      << (removed ? " was removed, " : " could not be removed, ")
      << (archive_.empty() ? std::string("nothing was kept") : "the archive was kept at " + archive_) << std::endl;
  return agent::interruptStatus(signal);
}

CollectionFolder createCollectionFolder(const std::filesystem::path& path, mode_t mode) {
  CollectionFolder made;
  made.fd = agent::createFolder(path, mode);
  if (made.fd) {
    // Held only while its name there is still the folder just made.
    made.name = path.filename().string();
    // The parent is kept only if the name inside it still leads to the folder just made; otherwise
    // stillNamed and remove will refuse later.
    agent::UniqueFd parent = agent::openFolder(agent::folderOf(path));
    struct stat folder {
    }, named{};
    if (parent && ::fstat(made.fd.get(), &folder) == 0 &&
        ::fstatat(parent.get(), made.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && folder.st_dev == named.st_dev &&
        folder.st_ino == named.st_ino)
      made.parent = std::move(parent);
    return made;
  }
  // Saved before any other call can change errno.
  const int error = errno;
  made.errorNumber = error;
  // Example: EPERM under a parent that others can write and that lacks the sticky bit gives a
  // reason and sets refused. EACCES gives strerror text, and refused stays false.
  if (error == EPERM) made.error = refusal(path);
  made.refused = !made.error.empty();
  if (!made.refused) made.error = std::strerror(error);
  return made;
}

namespace {

// Whether anything is at path, looked at in the folder the walk reaches.
bool nameTaken(const std::filesystem::path& path) {
  agent::WalkedEntry entry;
  struct stat st {};
  return agent::walkToEntry(path, entry) &&
         ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

CollectionFolder createFreshCollectionFolder(const std::filesystem::path& path, const std::string& archiveSuffix,
                                             mode_t mode) {
  CollectionFolder made;
  // Variant 0 is the path itself; later tries append "_1", "_2" and so on, up to
  // kCollectionNameTries tries in all.
  for (int variant = 0; variant < kCollectionNameTries; ++variant) {
    std::filesystem::path name = path;
    if (variant > 0) name += "_" + std::to_string(variant);
    std::filesystem::path archive = name;
    archive += archiveSuffix;
    // Example: with path /tmp/c and suffix ".tar.gz", an existing /tmp/c.tar.gz skips to /tmp/c_1.
    // When every variant is skipped, the result reports EEXIST.
    if (!archiveSuffix.empty() && nameTaken(archive)) {
      made.errorNumber = EEXIST;
      made.error = std::strerror(EEXIST);
      continue;
    }
    made = createCollectionFolder(name, mode);
    // Stops on success or on any error other than EEXIST; only a taken name moves on to the next
    // variant.
    if (made || made.errorNumber != EEXIST) return made;
  }
  return made;
}

}  // namespace velmora::configure
