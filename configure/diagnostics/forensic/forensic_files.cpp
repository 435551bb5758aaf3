#include "configure/diagnostics/forensic/forensic_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "agent/host/folder_trust.h"
#include "agent/host/unique_fd.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "configure/files/fd_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;
using agent::UniqueFd;

namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Whether another account may change the entries of the folder: such a folder's
// entries may be links planted to make the pack copy what only root reads. A folder
// whose status cannot be read counts as writable.
bool folderWritableByNonRoot(const std::string& folder) { return !agent::isTrustedFolder(fs::path(folder)); }

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Copies one regular file; returns 0 or the error number.
int copyRegularFile(const std::string& from, const std::string& to) {
  const int followFlag = folderWritableByNonRoot(parentOf(from)) ? O_NOFOLLOW : 0;
  // Non-blocking, so that a FIFO planted in place of a file cannot hold the run up.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | followFlag));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENOTSUP;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return errno;
  // Holes stay holes: a history truncated to 1 TiB costs nothing.
  std::vector<char> buffer(kCopyBufferSize);
  errno = 0;
  int error = copyFileData(in.get(), out.get(), buffer) ? 0 : (errno != 0 ? errno : EIO);
  if (error == 0 && out.close() != 0) error = errno;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

// A folder's identity, for finding folders met again through links.
using FolderId = std::pair<dev_t, ino_t>;

class TreeCopy {
 public:
  // Returns 0 or the error number that ended the copy.
  int copy(const std::string& from, const std::string& to) {
    struct stat st {};
    if (statEntry(from, st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return copyRegularFile(from, to);
    if (!S_ISDIR(st.st_mode)) return ENOTSUP;
    return copyFolder(from, to, st);
  }

 private:
  // Links are followed unless a non-root account can write the entry's folder.
  static int statEntry(const std::string& path, struct stat& st) {
    return folderWritableByNonRoot(parentOf(path)) ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  }

  int makeTarget(const std::string& to) {
    if (::mkdir(to.c_str(), 0700) != 0) {
      if (errno != EEXIST) return errno;
      struct stat st {};
      if (::lstat(to.c_str(), &st) != 0) return errno;
      if (!S_ISDIR(st.st_mode)) return EEXIST;
    }
    if (targets_.empty()) {
      struct stat st {};
      if (::stat(to.c_str(), &st) != 0) return errno;
      targets_.insert({st.st_dev, st.st_ino});
    }
    return 0;
  }

  int copyFolder(const std::string& from, const std::string& to, const struct stat& fromStat) {
    const FolderId id{fromStat.st_dev, fromStat.st_ino};
    // A folder met again below itself is a link cycle; the target below the source
    // would copy the copy into itself.
    if (ancestors_.count(id) != 0 || targets_.count(id) != 0) return ELOOP;
    if (const int error = makeTarget(to); error != 0) return error;
    const int followFlag = folderWritableByNonRoot(parentOf(from)) ? O_NOFOLLOW : 0;
    const int fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | followFlag);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    ancestors_.insert(id);
    int error = 0;
    errno = 0;
    while (error == 0) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      error = copy(from + "/" + name, to + "/" + name);
      errno = 0;
    }
    ::closedir(dir);
    ancestors_.erase(id);
    return error;
  }

  std::set<FolderId> ancestors_;
  std::set<FolderId> targets_;
};

}  // namespace

bool createDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "failed to create directory " << path << " : " << ec.message());
    return false;
  }
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "created directory: " << path);
#endif
  return true;
}

bool copyFile(const std::string& from, const std::string& to) {
  if (const int error = copyRegularFile(from, to); error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy " << from << " to " << to << " : " << errorText(error));
    return false;
  }
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "copied: " << from << " to " << to);
#endif
  return true;
}

bool fileSize(const std::string& path, uint64_t& size) {
  std::error_code ec;
  const auto bytes = fs::file_size(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "fs::file_size failed for path: '" << path << "': " << ec.message());
    return false;
  }
  size = bytes;
  return true;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "failed to check if file '" << path << "' exists: " << ec.message());
    return false;
  }
  return exists;
}

bool copyDirectory(const std::string& from, const std::string& to) {
  if (const int error = TreeCopy().copy(from, to); error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy directory " << from << " to " << to << " : " << errorText(error));
    return false;
  }
  return true;
}

void deleteFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "failed to remove file " << path << " : " << ec.message());
    return;
  }
  VH_DEBUG(agent::kFieldkitTag << "deleted file: " << path);
}

std::vector<std::string> getExistingFilesFromFile(const std::string& file) {
  std::vector<std::string> existing;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (fileExists(line)) existing.push_back(line);
  }
  return existing;
}

}  // namespace velmora::configure
