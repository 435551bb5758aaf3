#include "configure/diagnostics/archive/signature_files.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/host/path_walk.h"
#include "agent/host/unique_fd.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;
using agent::UniqueFd;

constexpr const char* kPatterns[] = {"update.jso*", "version.txt", "update.txt", "*.version"};
constexpr char kSeparator[] = "--------------------\n";

bool isSignatureName(const std::string& name) {
  for (const char* pattern : kPatterns) {
    if (::fnmatch(pattern, name.c_str(), 0) == 0) return true;
  }
  return false;
}

// The path with backslashes, line breaks and other control characters written as
// C escapes.
std::string escaped(const std::string& path) {
  std::string text;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      std::array<char, 5> octal{};
      std::snprintf(octal.data(), octal.size(), "\\%03o", byte);
      text += octal.data();
    } else {
      text += c;
    }
  }
  return text;
}

// Drops empty lines from what passes through, as `grep -v '^$'` does.
class EmptyLineFilter {
 public:
  explicit EmptyLineFilter(std::ostream& out) : out_(out) {}
  void write(const char* data, size_t size) {
    size_t from = 0;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') {
        atLineStart_ = false;
        continue;
      }
      if (atLineStart_) {
        out_.write(data + from, static_cast<std::streamsize>(i - from));
        from = i + 1;
      }
      atLineStart_ = true;
    }
    out_.write(data + from, static_cast<std::streamsize>(size - from));
  }
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Ends an unfinished last line, as grep does.
  void finish() {
    if (!atLineStart_) out_ << '\n';
    atLineStart_ = true;
  }

 private:
  std::ostream& out_;
  bool atLineStart_ = true;
};

class Listing {
 public:
  Listing(std::ostream& out, std::uint64_t maxFileBytes) : out_(out), filter_(out), maxFileBytes_(maxFileBytes) {}

  void walk(const fs::path& modules) {
    const UniqueFd folder = agent::openFolder(modules);
    if (!folder) return findError(modules, errno);
    walkFolder(folder.get(), modules.string());
  }
  void finish() { filter_.finish(); }

 private:
  void walkFolder(int folderFd, const std::string& path) {
    std::vector<std::string> names;
    if (!listFolderNames(folderFd, names)) return findError(path, errno);
    for (const std::string& name : names) {
      const std::string below = path + "/" + name;
      struct stat seen {};
      if (::fstatat(folderFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        findError(below, errno);
      } else if (S_ISREG(seen.st_mode) && isSignatureName(name)) {
        listFile(folderFd, name, below, seen);
      } else if (S_ISDIR(seen.st_mode)) {
        // Opened relative to its folder without following a link, and only while it is
        // the folder just seen.
        UniqueFd sub(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!sub || ::fstat(sub.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
          findError(below, sub ? ESTALE : errno);
          continue;
        }
        walkFolder(sub.get(), below);
      }
    }
  }

  void listFile(int folderFd, const std::string& name, const std::string& path, const struct stat& seen) {
    filter_.write(escaped(path) + "\n");
    struct stat st {};
    errno = 0;
    const UniqueFd in = openSourceFileAt(folderFd, name, st);
    int error = in ? 0 : (errno != 0 ? errno : EIO);
    if (in && (st.st_ino != seen.st_ino || st.st_dev != seen.st_dev)) error = ESTALE;  // exchanged meanwhile
    if (error == 0 && static_cast<std::uint64_t>(st.st_size) > maxFileBytes_) error = EFBIG;
    if (error == 0) error = copyContent(in.get(), static_cast<std::uint64_t>(st.st_size));
    if (error != 0) {
      filter_.finish();
      out_ << "cat: " << escaped(path) << ": " << std::strerror(error) << '\n';
    }
    filter_.write(kSeparator);
  }

  // At most the size the file had when it was opened: a file that grows meanwhile
  // never holds the listing up.
  int copyContent(int in, std::uint64_t size) {
    std::array<char, 65536> buffer;
    while (size > 0) {
      const ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), size));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      filter_.write(buffer.data(), static_cast<size_t>(n));
      size -= static_cast<std::uint64_t>(n);
    }
    return 0;
  }

  // find's own message for a folder it cannot read.
  void findError(const std::string& path, int error) {
    filter_.finish();
    out_ << "find: '" << escaped(path) << "': " << std::strerror(error) << '\n';
  }

  std::ostream& out_;
  EmptyLineFilter filter_;
  std::uint64_t maxFileBytes_;
};

}  // namespace

void writeSignatureFiles(const fs::path& modules, std::ostream& out, std::uint64_t maxFileBytes) {
  Listing listing(out, maxFileBytes);
  listing.walk(modules);
  listing.finish();
}

}  // namespace velmora::configure
