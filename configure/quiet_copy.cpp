/*
 * Copies one regular file, or a whole tree of files, folders and symbolic links, and stops at the
 * first failure; only copyTreeChecked and createDirectoriesQuietly report the result.
 * copyTreeChecked records the destination folder's device and inode if that folder already exists.
 * It then hands the source to copyEntry, which chooses by file type: regular files go to
 * copyRegularFile, folders go to copyFolder, and links are made again with the same target.
 * copyFolder calls copyEntry again for each child and passes the same FileId down, so a
 * destination placed inside the source is never copied into itself.
 */
#include "configure/quiet_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "agent/host/unique_fd.h"
#include "configure/fd_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;
namespace {

using agent::UniqueFd;

// The folder being filled, so that a destination below the source is skipped.
struct FileId {
  // Both fields at zero mean that no top folder is known yet; copyFolder then records the first
  // folder it creates.
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The destination is created exclusively, without following a link, and with mode 0600 while data
// is written. It gets the source's permission bits only once the data is in place.
bool copyRegularFile(const fs::path& source, const fs::path& destination) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ::fcntl(in.get(), F_SETFL, 0);
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  std::array<char, 65536> buffer;
  const bool ok = copyFileData(in.get(), out.get(), buffer) && ::fchmod(out.get(), st.st_mode & 0777) == 0 &&
                  out.close() == 0;
  // The partial copy is removed so that a later run's O_EXCL open does not fail on it.
  if (!ok) ::unlink(destination.c_str());
  return ok;
}

bool copyEntry(const fs::path& source, const fs::path& destination, const FileId& top, bool followLink);

bool copyFolder(const fs::path& source, const fs::path& destination, mode_t mode, FileId top) {
  std::error_code ec;
  // An existing folder is accepted, because create_directory returns false with no error. An
  // existing file or link in that place fails.
  if (!fs::create_directory(destination, ec) && (ec || !fs::is_directory(fs::symlink_status(destination)))) return false;
  struct stat created {};
  if (::lstat(destination.c_str(), &created) != 0) return false;
  // When the destination did not exist before, the folder just created becomes the one to skip.
  if (top == FileId{}) top = {created.st_dev, created.st_ino};
  fs::directory_iterator it(source, ec);
  if (ec) return false;
  // An error from increment ends the loop, and the return below checks for it.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (!copyEntry(it->path(), destination / it->path().filename(), top, false)) return false;
  }
  // The mode is set only after the children are written, so a read-only source folder does not
  // block its own copy.
  return !ec && ::chmod(destination.c_str(), mode & 0777) == 0;
}

bool copyEntry(const fs::path& source, const fs::path& destination, const FileId& top, bool followLink) {
  struct stat st {};
  // followLink is true only for the top entry. A top source that links to a folder is copied as a
  // folder, while links inside it are made again as links.
  if ((followLink ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0) return false;
  if (S_ISREG(st.st_mode)) return copyRegularFile(source, destination);
  if (S_ISDIR(st.st_mode)) {
    if (FileId{st.st_dev, st.st_ino} == top) return true;  // the copy itself
    return copyFolder(source, destination, st.st_mode, top);
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(source, ec);
    if (!ec) fs::create_symlink(target, destination, ec);
    return !ec;
  }
  return true;  // FIFOs, sockets and devices hold nothing to copy
}

}  // namespace

void copyFileQuietly(const fs::path& source, const fs::path& destination) { copyRegularFile(source, destination); }

void copyTreeQuietly(const fs::path& source, const fs::path& destination) { copyTreeChecked(source, destination); }

bool copyTreeChecked(const fs::path& source, const fs::path& destination) {
  // A destination folder that exists already is the one to skip below the source.
  FileId top;
  struct stat st {};
  // stat follows links, so a destination that links to a folder also counts as the top folder.
  if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) top = {st.st_dev, st.st_ino};
  return copyEntry(source, destination, top, true);
}

bool createDirectoriesQuietly(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  // An empty path fails. A folder that exists already succeeds.
  return !ec && fs::is_directory(path, ec);
}

}  // namespace velmora::configure
