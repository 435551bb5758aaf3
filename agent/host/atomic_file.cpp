#include "agent/host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::agent {
namespace {

constexpr mode_t kNewFileMode = 0600;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::runtime_error failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// The temporary file: closed and removed unless it was committed by the rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : path_(target + ".XXXXXX") {
    const std::string pattern = path_;
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) {
      const int error = errno;
      throw failure("failed to create temporary file " + inQuotes(pattern), error);
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      throw failure("close() has failed on " + inQuotes(path_), error);
    }
  }
  void renameOver(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      const int error = errno;
      throw failure("failed to rename " + inQuotes(path_) + " to " + inQuotes(target), error);
    }
    committed_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// The mode of the existing target, or nothing when there is none.
std::optional<mode_t> existingMode(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const int error = errno;
  if (error == ENOENT) return std::nullopt;
  throw failure("stat() has failed on " + inQuotes(target), error);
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

}  // namespace

void replaceFileAtomically(const std::filesystem::path& targetPath, std::string_view content) {
  const std::string target = targetPath.string();
  const std::optional<mode_t> oldMode = existingMode(target);
  TemporaryFile temporary(target);
  if (!writeAll(temporary.fd(), content)) {
    throw std::runtime_error("failed to write to temporary file " + inQuotes(temporary.path()));
  }
  if (::fsync(temporary.fd()) != 0) {
    const int error = errno;
    throw failure("fsync() has failed", error);
  }
  // A new file gets exactly 0600 whatever the umask; an existing one keeps its mode.
  if (::fchmod(temporary.fd(), oldMode.value_or(kNewFileMode)) != 0) {
    const int error = errno;
    throw failure("fchmod() has failed on " + inQuotes(temporary.path()), error);
  }
  temporary.close();
  temporary.renameOver(target);
}

}  // namespace velmora::agent
