/*
 * Copies regular files without following links and keeps sparse regions as holes.
 * openRegularNoFollow yields an OpenedFile with its stat, and copyOpenedFile creates the
 * destination and hands both descriptors to copyKeepingHoles. copyKeepingHoles copies only data
 * regions through copyRange, using positioned reads and writes. readFirstLine reads the first line
 * of an opened file.
 */
#include "configure/diagnostics/safe_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velmora::configure {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Copies [offset, end) with positioned reads and writes; end of file ends it early.
bool copyRange(int in, int out, off_t offset, off_t end, std::vector<char>& buffer) {
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - offset, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(in, buffer.data(), want, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    for (ssize_t written = 0; written < got;) {
      const ssize_t n = ::pwrite(out, buffer.data() + written, static_cast<size_t>(got - written), offset + written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      written += n;
    }
    offset += got;
  }
  return true;
}

}  // namespace

std::optional<OpenedFile> openRegularNoFollow(const std::filesystem::path& path) {
  OpenedFile file;
  // O_NONBLOCK keeps a FIFO at the path from blocking the open, and O_NOFOLLOW makes a link fail;
  // anything but a regular file yields nullopt.
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
  return file;
}

bool copyKeepingHoles(int in, int out) {
  struct stat status {};
  if (::fstat(in, &status) != 0) return false;
  const off_t size = status.st_size;
  std::vector<char> buffer(kBufferSize);
  off_t position = 0;
  while (position < size) {
    const off_t data = ::lseek(in, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;                                  // only a hole is left
      // EINVAL means the file system lacks SEEK_DATA, so the rest is copied as plain bytes.
      if (errno == EINVAL) return copyRange(in, out, position, size, buffer) && ::ftruncate(out, size) == 0;
      return false;
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    // When no hole is reported, the data runs to the size seen at fstat; min also keeps a region
    // that grew past that size from being copied.
    if (!copyRange(in, out, data, std::min(hole, size), buffer)) return false;
    position = hole;
  }
  return ::ftruncate(out, size) == 0;
}

bool copyOpenedFile(const OpenedFile& source, const std::filesystem::path& destination, mode_t mode) {
  // O_EXCL makes an existing destination fail, so the unlink below removes only a file this call
  // created.
  agent::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return false;
  if (copyKeepingHoles(source.fd.get(), out.get()) && out.close() == 0) return true;
  ::unlink(destination.c_str());
  return false;
}

std::string readFirstLine(const OpenedFile& file, size_t maxLength) {
  std::string text(maxLength, '\0');
  size_t length = 0;
  while (length < maxLength) {
    const ssize_t got = ::pread(file.fd.get(), text.data() + length, maxLength - length, static_cast<off_t>(length));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    // Only the newly read bytes are searched. A line longer than maxLength comes back cut to
    // maxLength bytes.
    if (text.find('\n', length - static_cast<size_t>(got)) < length) break;
  }
  text.resize(length);
  return text.substr(0, text.find('\n'));
}

}  // namespace velmora::configure
