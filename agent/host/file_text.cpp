#include "agent/host/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>

#include "agent/host/folder_trust.h"

namespace velmora::agent {
namespace {
constexpr std::size_t kReadChunk = 65536;

// Reads to the end of the descriptor, or until maxSize bytes are held: straight into
// the text, with room for the size the descriptor reports and one byte more (to see
// the end without growing), so a large file is neither copied through a buffer nor
// regrown. A file whose size says 0 (a /proc file) grows the room as it is read.
bool readAll(int fd, std::string& text, std::size_t maxSize) {
  std::size_t room = kReadChunk;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) room = static_cast<std::size_t>(status.st_size) + 1;
  std::string read;
  std::size_t used = 0;
  while (used < maxSize) {
    if (used == read.size()) read.resize(std::min(maxSize, std::max(room, used + std::max(used, kReadChunk))));
    const ssize_t n = ::read(fd, read.data() + used, read.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // a read error, such as a directory's
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  read.resize(used);
  text = std::move(read);
  return true;
}
}  // namespace

bool readWholeFile(const std::filesystem::path& path, std::string& text) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && readAll(fd.get(), text, std::numeric_limits<std::size_t>::max());
}

UniqueFd openRegularFile(const std::filesystem::path& path) {
  UniqueFd fd = openEntry(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (errno == EPERM) errno = EINVAL;  // refused as no regular file in a folder others can write
    return fd;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return UniqueFd();
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

bool readRegularFile(const std::filesystem::path& path, std::string& text, std::size_t maxSize) {
  const UniqueFd fd = openRegularFile(path);
  return fd && readAll(fd.get(), text, maxSize);
}

bool readBoundedFile(const std::filesystem::path& path, std::string& text, std::size_t maxSize) {
  const UniqueFd fd = openRegularFile(path);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return false;
  // The size the file says is judged first, so a sparse file of any size costs nothing;
  // one that grows meanwhile is caught by reading one byte past the bound.
  std::string read;
  if (static_cast<std::uint64_t>(status.st_size) <= maxSize) {
    if (!readAll(fd.get(), read, maxSize + 1)) return false;
    if (read.size() <= maxSize) {
      text = std::move(read);
      return true;
    }
  }
  errno = EFBIG;
  return false;
}

bool readFirstLine(const std::filesystem::path& path, std::string& line) {
  line.clear();
  std::ifstream file(path);
  if (!file.is_open()) return false;
  try {
    if (std::getline(file, line)) return true;
  } catch (const std::ios_base::failure&) {
  }
  line.clear();
  return false;
}

}  // namespace velmora::agent
