/*
 * Opens a path as a regular file without following a final link or blocking on a FIFO. It then
 * either copies the file into a newly created one or reads its first line, both from the one
 * descriptor held in OpenedFile.
 */
#include "configure/diagnostics/archive/safe_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "configure/files/fd_copy.h"

namespace velmora::configure {
namespace {
constexpr size_t kBufferSize = 64 * 1024;
}  // namespace

std::optional<OpenedFile> openRegularNoFollow(const std::filesystem::path& path) {
  OpenedFile file;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
  return file;
}

bool copyOpenedFile(const OpenedFile& source, const std::filesystem::path& destination, mode_t mode) {
  agent::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return false;
  std::vector<char> buffer(kBufferSize);
  if (copyFileData(source.fd.get(), out.get(), buffer) && out.close() == 0) return true;
  ::unlink(destination.c_str());
  return false;
}

std::string readFirstLine(const OpenedFile& file, size_t maxLength) {
  std::string text(maxLength, '\0');
  size_t length = 0;
  while (length < maxLength) {
    const ssize_t got = ::pread(file.fd.get(), text.data() + length, maxLength - length, static_cast<off_t>(length));
    // pread at an explicit offset leaves the descriptor's own offset alone; an interrupted read is
    // retried.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    // Only the bytes just read are searched: after 10 bytes and then 6 more, the search starts at
    // 10.
    if (text.find('\n', length - static_cast<size_t>(got)) < length) break;
  }
  text.resize(length);
  // With no line end, find gives npos and substr keeps all length bytes.
  return text.substr(0, text.find('\n'));
}

}  // namespace velmora::configure
