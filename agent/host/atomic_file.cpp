#include "agent/host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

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

[[noreturn]] void fail(const std::string& what, int error = 0) {
  throw std::runtime_error(error == 0 ? what : what + ": " + std::strerror(error));
}

// The temporary file beside the target; removed when it goes out of scope unless it
// was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target) : name_(target.native() + ".XXXXXX") {
    const std::string pattern = name_;
    fd_.reset(::mkostemp(name_.data(), O_CLOEXEC));
    if (!fd_) {
      const int error = errno;
      renamed_ = true;  // nothing was created
      fail("failed to create temporary file " + quotedPath(pattern), error);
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

// Writes, syncs, sets the mode and closes the temporary file, failing at the first
// step that fails.
void fillTemporary(TemporaryFile& temporary, std::string_view content, mode_t mode) {
  const std::string name = quotedPath(temporary.name());
  if (!writeAll(temporary.fd(), content)) fail("failed to write to temporary file " + name);
  if (::fsync(temporary.fd()) != 0) {
    const int error = errno;
    fail("fsync() has failed", error);
  }
  if (::fchmod(temporary.fd(), mode) != 0) {
    const int error = errno;
    fail("fchmod() has failed on " + name, error);
  }
  if (temporary.close() != 0) {
    const int error = errno;
    fail("close() has failed on " + name, error);
  }
}
}  // namespace

void replaceFileAtomically(const fs::path& path, std::string_view content, const AtomicReplaceOptions& options) {
  const std::string target = options.quoteTarget ? quotedPath(path) : path.native();
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  if (const int error = errno; !existed && error != ENOENT) fail("stat() has failed on " + target, error);

  TemporaryFile temporary(path);
  const std::string name = quotedPath(temporary.name());
  // Exactly 0600 for a file of our own, whatever the umask narrowed mkstemp's mode to.
  fillTemporary(temporary, content, existed && options.keepMode ? old.st_mode & 07777 : 0600);
  if (::rename(temporary.name().c_str(), path.c_str()) != 0) {
    const int error = errno;
    fail("failed to rename " + name + " to " + target, error);
  }
  temporary.markRenamed();
}

bool createFileAtomically(const fs::path& path, std::string_view content) {
  TemporaryFile temporary(path);
  fillTemporary(temporary, content, 0600);
  // link() never replaces: a file made meanwhile by another process stays.
  if (::link(temporary.name().c_str(), path.c_str()) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  fail("failed to link " + quotedPath(temporary.name()) + " to " + path.native(), error);
}

}  // namespace velmora::agent
