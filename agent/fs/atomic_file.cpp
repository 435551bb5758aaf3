#include "agent/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "agent/fs/folder_names.h"
#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/shell_quote.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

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

// Six characters of the kind mkstemp puts in place of the X's.
std::string randomCharacters() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kTemporaryRandom];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {  // no random source: the clock and a counter, as mkstemp falls back to
    static std::atomic<unsigned> counter{0};
    unsigned long long seed = static_cast<unsigned long long>(::time(nullptr)) * 2654435761ULL + (++counter) * 40503ULL +
                              static_cast<unsigned long long>(::getpid());
    for (unsigned char& byte : bytes) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string text;
  for (unsigned char byte : bytes) text += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return text;
}

// The temporary file beside the target, made exclusively in the folder the walk
// reached and named relative to it (never by path, so a folder swapped meanwhile is not
// the one written); removed when it goes out of scope unless it was renamed into place.
// shown is the target's path, for messages.
class TemporaryFile {
 public:
  TemporaryFile(int folderFd, const std::string& targetName, const fs::path& shown, bool marked = false)
      : folder_(folderFd) {
    const std::string pattern = temporaryTemplate(shown, marked);
    const std::string prefix = marked ? "." + targetName + std::string(kMarkedTemporary) : targetName + ".";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      const std::string random = randomCharacters();
      entryName_ = prefix + random;
      fd_.reset(::openat(folder_, entryName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      error = fd_ ? 0 : errno;
      name_ = pattern.substr(0, pattern.size() - kTemporaryRandom) + random;
    }
    if (!fd_) {
      renamed_ = true;  // nothing was created
      fail(AtomicReplaceStep::Create, "failed to create temporary file " + quotedPath(pattern), error);
    }
  }
  ~TemporaryFile() {
    fd_.reset();
    if (!renamed_) ::unlinkat(folder_, entryName_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  // Its path, for messages; its name in the folder.
  const std::string& name() const { return name_; }
  const std::string& entryName() const { return entryName_; }
  int close() { return fd_.close(); }
  void markRenamed() { renamed_ = true; }

 private:
  int folder_;
  std::string entryName_;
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
  struct stat made {};
  const bool differs = owner.keep && (::fstat(temporary.fd(), &made) != 0 || made.st_uid != owner.uid ||
                                      made.st_gid != owner.gid);
  if (differs && ::fchown(temporary.fd(), owner.uid, owner.gid) != 0) {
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

bool sameFolder(const WalkedEntry& a, const WalkedEntry& b) {
  return a.folderStat.st_dev == b.folderStat.st_dev && a.folderStat.st_ino == b.folderStat.st_ino;
}

// The entry a replace takes the place of: the walked name, or, when it is a link the
// resolver follows (one in a trusted folder, or root's in a sticky folder of root's),
// the file it leads to, in the folder that holds that file (created when missing), so
// that the link and whatever reads its target see the new content. A link the resolver
// refuses may have been planted to make the replace write any file: refused here too.
// found is what is at the name reached, when there is anything.
ReplacedEntry replacedEntry(const fs::path& path, struct stat& found, bool& exists) {
  ReplacedEntry out;
  out.shown = path;
  exists = false;
  WalkedEntry walked;
  if (!walkToEntry(path, walked)) {
    out.walkError = errno;
    return out;
  }
  if (!walked.duplicateInto(out.entry)) fail(AtomicReplaceStep::Stat, "stat() has failed on " + path.native(), errno);
  const UniqueFd file = openWalkedEntry(out.entry, O_PATH);
  const int error = errno;
  if (!out.entry.folder) {  // a link whose way on failed: out.entry went with the walk
    if (error == ELOOP) {
      fail(AtomicReplaceStep::Stat, "cannot follow the symbolic link " + path.native() + " in a folder others can write");
    }
    fail(AtomicReplaceStep::Stat, "cannot follow the symbolic link " + path.native(), error);
  }
  if (!file && error == ELOOP) {
    fail(AtomicReplaceStep::Stat, "cannot follow the symbolic link " + path.native() + " in a folder others can write");
  }
  if (!file && error != ENOENT && error != EPERM && error != ENXIO) {
    fail(AtomicReplaceStep::Stat, "stat() has failed on " + path.native(), error);
  }
  if (out.entry.name != walked.name || !sameFolder(out.entry, walked)) {
    out.shown = folderPath(out.entry.folder.get()) / out.entry.name;
  }
  // EPERM: something the entry rule refuses in a folder others can write (a second
  // name, a FIFO): what it is still decides the mode.
  exists = file ? ::fstat(file.get(), &found) == 0
                : ::fstatat(out.entry.folder.get(), out.entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  return out;
}

// How the new file is given its owner and mode: kept from a file nobody else could
// have put at the name (any regular file in a folder only root or the effective user
// can write; in another folder, a regular file with one name of theirs or, with
// keepOwner, of the folder's owner); otherwise never wider than what was there, and the
// writer's.
struct NewFileRights {
  mode_t mode = 0600;
  KeptOwner owner;
};

NewFileRights rightsFor(const ReplacedEntry& at, bool exists, const struct stat& old, const AtomicReplaceOptions& options) {
  NewFileRights rights;
  rights.mode = options.newFileMode;
  if (!exists || !S_ISREG(old.st_mode)) return rights;
  const struct stat& folder = at.entry.folderStat;
  const bool trusted = isTrustedFolder(folder) ||
                       (old.st_nlink == 1 &&
                        (isOwnedByRootOrUs(old) || (options.keepOwner && old.st_uid == folder.st_uid)));
  if (!trusted) {
    rights.mode = options.newFileMode & old.st_mode & 0777;
    return rights;
  }
  if (options.keepMode) rights.mode = old.st_mode & 07777;
  rights.owner = {true, old.st_uid, old.st_gid};
  return rights;
}

// Syncs the folder folderFd (shown as the folder of path), so that the entry a rename
// or link made there survives a power loss too. A folder that cannot be synced is a
// failure: the new file is in place, but nothing says it stays.
void syncFolder(int folderFd, const fs::path& path) {
  const UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Sync, "fsync() has failed on the folder " + quotedPath(folderOf(path)), error);
  }
}

// The failure of a walk that did not reach the folder a temporary goes in: a missing
// folder on the way is the temporary's creation failing, as it would by path.
[[noreturn]] void failCreateIn(const fs::path& path, bool marked, int error) {
  fail(AtomicReplaceStep::Create, "failed to create temporary file " + quotedPath(temporaryTemplate(path, marked)),
       error);
}

}  // namespace

void replaceFileAtomically(const fs::path& named, std::string_view content, const AtomicReplaceOptions& options) {
  struct stat old {};
  bool exists = false;
  const ReplacedEntry at = replacedEntry(named, old, exists);
  const fs::path& path = at.shown;
  const std::string target = options.quoteTarget ? quotedPath(path) : path.native();
  // A folder missing on the way is a failure, never a reason to go on by path.
  if (at.walkError == ENOENT) failCreateIn(path, options.markedTemporary, ENOENT);
  if (at.walkError != 0) fail(AtomicReplaceStep::Stat, "stat() has failed on " + target, at.walkError);
  const NewFileRights rights = rightsFor(at, exists, old, options);

  const int folder = at.entry.folder.get();
  TemporaryFile temporary(folder, at.entry.name, path, options.markedTemporary);
  const std::string name = quotedPath(temporary.name());
  // Exactly the mode asked for, whatever the umask.
  fillTemporary(temporary, content, rights.mode, rights.owner);
  if (::renameat(folder, temporary.entryName().c_str(), folder, at.entry.name.c_str()) != 0) {
    const int error = errno;
    fail(AtomicReplaceStep::Rename, "failed to rename " + name + " to " + target, error);
  }
  temporary.markRenamed();
  syncFolder(folder, path);
}

size_t removeReplaceLeftovers(const fs::path& path) {
  const fs::path parent = folderOf(path);
  const std::string base = path.filename().native();
  const UniqueFd folder = openFolder(parent);
  if (!folder) return 0;
  // Every check and removal is relative to the folder's descriptor, so a folder renamed
  // meanwhile is still the one looked at.
  FolderNames names(folder.get());
  size_t removed = 0;
  for (std::string name; names.next(name);) {
    if (!isTemporaryName(name, base)) continue;
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) continue;
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

bool createFileAtomically(const fs::path& path, std::string_view content) {
  WalkedEntry entry;
  if (!walkToEntry(path, entry)) failCreateIn(path, false, errno);
  const int folder = entry.folder.get();
  TemporaryFile temporary(folder, entry.name, path);
  fillTemporary(temporary, content, 0600);
  // link() never replaces: a file made meanwhile by another process stays.
  if (::linkat(folder, temporary.entryName().c_str(), folder, entry.name.c_str(), 0) == 0) {
    syncFolder(folder, path);
    return true;
  }
  const int error = errno;
  if (error == EEXIST) return false;
  fail(AtomicReplaceStep::Rename, "failed to link " + quotedPath(temporary.name()) + " to " + path.native(), error);
}

}  // namespace velmora::agent
