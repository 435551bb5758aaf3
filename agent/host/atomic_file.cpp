#include "agent/host/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "agent/host/folder_trust.h"
#include "agent/host/path_walk.h"
#include "agent/host/unique_fd.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// A path in double quotes, with a backslash before every quote and backslash in it.
std::string quotedPath(const fs::path& path) {
  std::ostringstream text;
  text << path;
  return text.str();
}

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

[[noreturn]] void fail(AtomicReplaceStep step, const std::string& what, int error = 0) {
  throw AtomicReplaceError(error == 0 ? what : what + ": " + std::strerror(error), step, error);
}

// writeAll leaves errno unchanged when write() returned 0.
bool writeAllKeepingErrno(int fd, std::string_view content, int& error) {
  errno = 0;
  const bool written = writeAll(fd, content);
  error = errno;
  return written;
}

// What mkstemp replaces in the temporary's name, and the characters it puts there.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";
constexpr size_t kTemporaryRandom = 6;
// A marked temporary: "." + the target's name + this + what mkstemp makes of the X's.
constexpr std::string_view kMarkedTemporary = ".vhtmp-";

bool isTemporaryCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The template mkstemp fills for a temporary beside target.
std::string temporaryTemplate(const fs::path& target, bool marked) {
  if (!marked) return target.native() + std::string(kTemporarySuffix);
  const std::string name =
      "." + target.filename().native() + std::string(kMarkedTemporary) + std::string(kTemporaryRandom, 'X');
  return (folderOf(target) / name).native();
}

// Whether name is a marked temporary of the target named base.
bool isTemporaryName(std::string_view name, std::string_view base) {
  const size_t prefix = 1 + base.size() + kMarkedTemporary.size();
  if (name.size() != prefix + kTemporaryRandom || name[0] != '.' || name.substr(1, base.size()) != base ||
      name.substr(1 + base.size(), kMarkedTemporary.size()) != kMarkedTemporary) {
    return false;
  }
  for (char c : name.substr(prefix)) {
    if (!isTemporaryCharacter(c)) return false;
  }
  return true;
}

// The temporary file beside the target; removed when it goes out of scope unless it
// was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target, bool marked = false) : name_(temporaryTemplate(target, marked)) {
    const std::string pattern = name_;
    fd_.reset(::mkostemp(name_.data(), O_CLOEXEC));
    if (!fd_) {
      const int error = errno;
      renamed_ = true;  // nothing was created
      fail(AtomicReplaceStep::Create, "failed to create temporary file " + quotedPath(pattern), error);
    }
  }
  ~TemporaryFile() {
    fd_.reset();
    if (!renamed_) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  int close() { return fd_.close(); }
  void markRenamed() { renamed_ = true; }

 private:
  std::string name_;
  UniqueFd fd_;
  bool renamed_ = false;
};

// The owner and group a temporary file takes over from the file it replaces.
struct KeptOwner {
  bool keep = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Writes, syncs, gives the owner (when kept) and the mode, and closes the temporary
// file, failing at the first step that fails.
void fillTemporary(TemporaryFile& temporary, std::string_view content, mode_t mode, const KeptOwner& owner = {}) {
  const std::string name = quotedPath(temporary.name());
  // The write message has never carried the error text; the error number goes with it all the same.
  if (int error = 0; !writeAllKeepingErrno(temporary.fd(), content, error)) {
    throw AtomicReplaceError("failed to write to temporary file " + name, AtomicReplaceStep::Write, error);
  }
  if (::fsync(temporary.fd()) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Sync, "fsync() has failed", error);
  }
  // Before the mode: a change of owner clears the set-user-ID and set-group-ID bits.
  if (owner.keep && ::fchown(temporary.fd(), owner.uid, owner.gid) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Chown, "fchown() has failed on " + name, error);
  }
  if (::fchmod(temporary.fd(), mode) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Chmod, "fchmod() has failed on " + name, error);
  }
  if (temporary.close() != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Close, "close() has failed on " + name, error);
  }
}

// Where a replace puts its file: the folder that holds the name (reached by the
// resolver, so no link planted on the way steers it) and the path that names it in
// messages. walkError is the resolver's error when the walk failed (no folder then).
struct ReplacedEntry {
  WalkedEntry entry;
  fs::path shown;
  int walkError = 0;
};

// The folder's own path, as the kernel names the descriptor.
fs::path folderPath(int folderFd) {
  std::error_code ec;
  const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(folderFd), ec);
  if (ec) fail(AtomicReplaceStep::Stat, "cannot name the folder of descriptor " + std::to_string(folderFd), ec.value());
  return path;
}

// Walks path with the resolver to the entry a replace takes the place of. With
// follow, a link at the last name (or a chain of them) leads on to the file it names,
// created when missing, and is followed only in a folder that no account but root or
// the effective user can write: elsewhere it may have been planted to make the replace
// write any file.
ReplacedEntry followedPath(const fs::path& path, bool follow) {
  ReplacedEntry out;
  out.shown = path;
  for (int hops = 0; hops <= 40; ++hops) {
    out.entry = WalkedEntry{};
    if (!walkToEntry(out.shown, out.entry)) {
      out.walkError = errno;
      return out;
    }
    struct stat st {};
    const int folder = out.entry.folder.get();
    const char* name = out.entry.name.c_str();
    if (!follow || ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return out;
    if (!out.entry.folderTrusted()) {
      fail(AtomicReplaceStep::Stat,
           "cannot follow the symbolic link " + path.native() + " in a folder others can write");
    }
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      fail(AtomicReplaceStep::Stat, "cannot follow the symbolic link " + path.native(), n < 0 ? errno : ESTALE);
    }
    target.resize(static_cast<size_t>(n));
    out.shown = target.front() == '/' ? fs::path(target) : folderPath(folder) / target;
  }
  fail(AtomicReplaceStep::Stat, "cannot follow the symbolic link " + path.native(), ELOOP);
}

// Syncs the folder that holds path (or the folder folderFd, when given), so that the
// entry a rename or link made there survives a power loss too. A folder that cannot be
// synced is a failure: the new file is in place, but nothing says it stays.
void syncFolder(const fs::path& path, int folderFd = -1) {
  const fs::path parent = folderOf(path);
  const UniqueFd folder(folderFd >= 0 ? ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                      : ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Sync, "fsync() has failed on the folder " + quotedPath(parent), error);
  }
}

}  // namespace

void replaceFileAtomically(const fs::path& named, std::string_view content, const AtomicReplaceOptions& options) {
  ReplacedEntry at = followedPath(named, options.followLinks);
  const fs::path& path = at.shown;
  const std::string target = options.quoteTarget ? quotedPath(path) : path.native();
  // A folder missing on the way is for the temporary's creation to report.
  if (at.walkError != 0 && at.walkError != ENOENT)
    fail(AtomicReplaceStep::Stat, "stat() has failed on " + target, at.walkError);
  // Mode and owner are carried over only from a regular file, as the resolver opens it
  // (in a folder others can write, only one with one link): never from what a link
  // points to, nor from a plant. Anything else is replaced as a new file would be.
  struct stat old {};
  bool existed = false;
  if (at.entry.folder) {
    const UniqueFd file = openWalkedEntry(at.entry, O_PATH);
    if (const int error = errno; !file && error != ENOENT && error != EPERM && error != ELOOP)
      fail(AtomicReplaceStep::Stat, "stat() has failed on " + target, error);
    existed = file && ::fstat(file.get(), &old) == 0 && S_ISREG(old.st_mode);
  }

  // Beside the target: by its path when nobody else can change any folder on the way,
  // otherwise through the folder's descriptor, so a folder swapped meanwhile is not used.
  const bool pinned = at.entry.folder && !at.entry.wholePathTrusted;
  const int folder = at.entry.folder ? at.entry.folder.get() : AT_FDCWD;
  TemporaryFile temporary(pinned ? fs::path("/proc/self/fd/" + std::to_string(folder)) / at.entry.name : path,
                          options.markedTemporary);
  const std::string name = quotedPath(temporary.name());
  // Exactly the mode asked for, whatever the umask narrowed mkstemp's mode to.
  fillTemporary(temporary, content, existed && options.keepMode ? old.st_mode & 07777 : options.newFileMode,
                {existed && options.keepOwner, old.st_uid, old.st_gid});
  const char* into = at.entry.folder ? at.entry.name.c_str() : path.c_str();
  if (::renameat(AT_FDCWD, temporary.name().c_str(), folder, into) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Rename, "failed to rename " + name + " to " + target, error);
  }
  temporary.markRenamed();
  syncFolder(path, at.entry.folder ? folder : -1);
}

size_t removeReplaceLeftovers(const fs::path& path) {
  const fs::path parent = folderOf(path);
  const std::string base = path.filename().native();
  const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  // The listing reads its own descriptor; every check and removal is relative to the
  // folder's, so a folder renamed meanwhile is still the one looked at.
  const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    return 0;
  }
  size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (!isTemporaryName(entry->d_name, base)) continue;
    struct stat st {};
    if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) continue;
    if (::unlinkat(folder.get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(entries);
  return removed;
}

bool createFileAtomically(const fs::path& path, std::string_view content) {
  TemporaryFile temporary(path);
  fillTemporary(temporary, content, 0600);
  // link() never replaces: a file made meanwhile by another process stays.
  if (::link(temporary.name().c_str(), path.c_str()) == 0) {
    syncFolder(path);
    return true;
  }
  const int error = errno;
  if (error == EEXIST) return false;
  fail(AtomicReplaceStep::Rename, "failed to link " + quotedPath(temporary.name()) + " to " + path.native(), error);
}

}  // namespace velmora::agent
