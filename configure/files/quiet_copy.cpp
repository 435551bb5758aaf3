#include "configure/files/quiet_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "agent/host/folder_trust.h"
#include "agent/host/unique_fd.h"
#include "configure/files/fd_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;
namespace {

using agent::UniqueFd;

// The folder being filled, so that a destination below the source is skipped.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// Copies the regular file open as `in` (its status st) to a new destination.
bool copyOpenedFile(int in, const struct stat& st, const fs::path& destination) {
  ::fcntl(in, F_SETFL, 0);  // opened non-blocking only so that a FIFO could not hold the open up
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  std::array<char, 65536> buffer;
  const bool ok =
      copyFileData(in, out.get(), buffer) && ::fchmod(out.get(), st.st_mode & 0777) == 0 && out.close() == 0;
  if (!ok) ::unlink(destination.c_str());
  return ok;
}

bool copyRegularFile(const fs::path& source, const fs::path& destination) {
  // A link is followed unless another account could have planted it; a FIFO is
  // refused without waiting for a writer.
  const UniqueFd in = agent::openEntry(source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return copyOpenedFile(in.get(), st, destination);
}

// The entry names of an open folder, without "." and "..". False on a read error.
bool listFolder(int folderFd, std::vector<std::string>& names) {
  const int listing = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  errno = 0;
  for (const dirent* entry; (entry = ::readdir(dir)) != nullptr; errno = 0) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  return ok;
}

bool copyFolder(int folderFd, const fs::path& destination, mode_t mode, FileId top);

// Copies the entry `name` of the open folder folderFd. Every entry is opened relative
// to that descriptor, never through a link, and only while it is still the entry
// lstat saw: a file exchanged meanwhile for a link to a root-only file ends the copy
// instead of landing in the archive.
bool copyEntryAt(int folderFd, const char* name, const fs::path& destination, const FileId& top) {
  struct stat st {};
  if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    const UniqueFd in = agent::openSeenEntry(folderFd, name, st);
    return in && copyOpenedFile(in.get(), st, destination);
  }
  if (S_ISDIR(st.st_mode)) {
    if (FileId{st.st_dev, st.st_ino} == top) return true;  // the copy itself
    const UniqueFd folder = agent::openSeenEntry(folderFd, name, st, O_RDONLY | O_DIRECTORY);
    return folder && copyFolder(folder.get(), destination, st.st_mode, top);
  }
  if (S_ISLNK(st.st_mode)) {
    std::array<char, PATH_MAX> target;
    const ssize_t length = ::readlinkat(folderFd, name, target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) == target.size()) return false;
    std::error_code ec;
    fs::create_symlink(std::string(target.data(), static_cast<size_t>(length)), destination, ec);
    return !ec;
  }
  return true;  // FIFOs, sockets and devices hold nothing to copy
}

bool copyFolder(int folderFd, const fs::path& destination, mode_t mode, FileId top) {
  std::error_code ec;
  if (!fs::create_directory(destination, ec) && (ec || !fs::is_directory(fs::symlink_status(destination))))
    return false;
  struct stat created {};
  if (::lstat(destination.c_str(), &created) != 0) return false;
  if (top == FileId{}) top = {created.st_dev, created.st_ino};
  std::vector<std::string> names;
  if (!listFolder(folderFd, names)) return false;
  for (const std::string& name : names) {
    if (!copyEntryAt(folderFd, name.c_str(), destination / name, top)) return false;
  }
  return ::chmod(destination.c_str(), mode & 0777) == 0;
}

}  // namespace

void copyFileQuietly(const fs::path& source, const fs::path& destination) { copyRegularFile(source, destination); }

void copyTreeQuietly(const fs::path& source, const fs::path& destination) { copyTreeChecked(source, destination); }

bool copyTreeChecked(const fs::path& source, const fs::path& destination) {
  // A destination folder that exists already is the one to skip below the source.
  FileId top;
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) top = {st.st_dev, st.st_ino};
  // The source itself is followed when it is a link ("/VHLogging" may point at the logs).
  struct stat seen {};
  if (::stat(source.c_str(), &seen) != 0) return false;
  if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) return true;
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in || ::fstat(in.get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) return false;
  if (S_ISREG(st.st_mode)) return copyOpenedFile(in.get(), st, destination);
  if (FileId{st.st_dev, st.st_ino} == top) return true;
  return copyFolder(in.get(), destination, st.st_mode, top);
}

bool createDirectoriesQuietly(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec && fs::is_directory(path, ec);
}

}  // namespace velmora::configure
