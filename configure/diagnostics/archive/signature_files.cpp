#include "configure/diagnostics/archive/signature_files.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <string>

#include "agent/fs/bounded_read.h"
#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "configure/files/popen_command.h"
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

// Passes what is written on to out until budget bytes have gone, then drops the rest
// and says so through full().
class BudgetBuffer : public std::streambuf {
 public:
  BudgetBuffer(std::ostream& out, std::uint64_t budget) : out_(out), left_(budget) {}
  bool full() const { return full_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const auto room = static_cast<std::streamsize>(std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(size)));
    out_.write(data, room);
    left_ -= static_cast<std::uint64_t>(room);
    if (room < size) full_ = true;
    return size;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

 private:
  std::ostream& out_;
  std::uint64_t left_;
  bool full_ = false;
};

class Listing {
 public:
  Listing(std::ostream& out, std::uint64_t maxFileBytes, std::uint64_t budget)
      : target_(out), budget_(out, budget), out_(&budget_), filter_(out_), maxFileBytes_(maxFileBytes) {}

  void walk(const fs::path& modules) {
    const UniqueFd folder = agent::openFolder(modules);
    if (!folder) return findError(modules, errno);
    walkFolder(folder.get(), modules.string());
  }
  void finish() {
    filter_.finish();
    out_.flush();
    if (budget_.full()) target_ << '\n' << kSectionCutLine;
  }

 private:
  // Each folder's entries as they are read, never all held; a folder is walked where
  // it comes, so a walk holds one listing for each level it is deep.
  void walkFolder(int folderFd, const std::string& path) {
    agent::FolderNames names(folderFd);
    size_t tooLong = 0;
    for (std::string name; !budget_.full() && names.next(name);) {
      if (path.size() + 1 + name.size() >= PATH_MAX) {
        ++tooLong;
        continue;
      }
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
    if (names.error() != 0) findError(path, names.error());
    if (tooLong > 0) {
      filter_.finish();
      out_ << "find: '" << escaped(path) << "': " << tooLong << (tooLong == 1 ? " entry" : " entries")
           << " left out: a path longer than " << PATH_MAX << " bytes\n";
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
    // At most the size the file had when it was opened: a file that grows meanwhile
    // never holds the listing up.
    std::array<char, 65536> buffer;
    if (error == 0)
      error = agent::readInPieces(in.get(), static_cast<std::uint64_t>(st.st_size), buffer,
                                  [this](std::span<const char> piece) { filter_.write(piece.data(), piece.size()); });
    if (error != 0) {
      filter_.finish();
      out_ << "cat: " << escaped(path) << ": " << std::strerror(error) << '\n';
    }
    filter_.write(kSeparator);
  }

  // find's own message for a folder it cannot read.
  void findError(const std::string& path, int error) {
    filter_.finish();
    out_ << "find: '" << escaped(path) << "': " << std::strerror(error) << '\n';
  }

  std::ostream& target_;
  BudgetBuffer budget_;
  std::ostream out_;
  EmptyLineFilter filter_;
  std::uint64_t maxFileBytes_;
};

}  // namespace

void writeSignatureFiles(const fs::path& modules, std::ostream& out, std::uint64_t maxFileBytes, std::uint64_t budget) {
  Listing listing(out, maxFileBytes, budget);
  listing.walk(modules);
  listing.finish();
}

}  // namespace velmora::configure
