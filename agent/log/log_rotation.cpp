// Size rotation of a FileLogger's file: <stem>_<seconds><ext>, newest kept. Everything
// is done through the folder the logger's open walked to, so a folder renamed or
// swapped for a link since is never the one rotated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/log/logger.h"

namespace velmora::agent {
namespace {

// Whether name is stem, "_", one or more decimal digits, then extension.
bool isRotatedName(std::string_view name, std::string_view stem, std::string_view extension) {
  if (name.size() < stem.size() + extension.size() + 2) return false;
  if (!name.starts_with(stem) || name[stem.size()] != '_' || !name.ends_with(extension)) return false;
  const std::string_view digits = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rotated files of the folder: only the effective user's one-link regular files count,
// so another account's files (in a sticky /tmp, say) neither crowd ours out nor are
// touched. False when the folder cannot be listed.
bool listRotated(int folderFd, const std::string& stem, const std::string& extension,
                 std::vector<std::string>& rotated) {
  FolderNames names(folderFd);
  if (names.error() != 0) return false;
  const uid_t self = ::geteuid();
  for (std::string name; names.next(name);) {
    if (!isRotatedName(name, stem, extension)) continue;
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != self) continue;
    rotated.push_back(name);
  }
  return true;
}

// Whether the folder's entry name is still the file fd has open.
bool namesOpenFile(int folderFd, const std::string& name, int fd) {
  struct stat atName {};
  struct stat open {};
  return ::fstatat(folderFd, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

}  // namespace

void rotateLogFiles(FileLogger& logger) {
  const int folder = logger.entry_.folder.get();
  if (folder < 0) return;
  const std::string& live = logger.entry_.name;
  const std::string stem = std::filesystem::path(live).stem().string();
  const std::string extension = std::filesystem::path(live).extension().string();

  std::vector<std::string> rotated;
  try {
    if (!listRotated(folder, stem, extension, rotated)) return;  // the triggering line is lost
  } catch (...) {
    return;  // the stream stays as it was
  }
  std::sort(rotated.begin(), rotated.end(), std::greater<>());
  if (logger.rotateCount > 0) {
    for (size_t i = static_cast<size_t>(logger.rotateCount) - 1; i < rotated.size(); ++i) {
      removeOwnRegularFile(folder, rotated[i].c_str());
    }
  }

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string target = stem + "_" + std::to_string(seconds) + extension;

  // Where others could change the folder, only the file still being written is moved
  // aside; in a trusted folder the name is the administrator's (a link, say) and moves.
  const bool guarded = logger.rule_ == EntryRule::Always || !logger.entry_.folderTrusted();
  const bool movable = !guarded || (logger.fd_ >= 0 && namesOpenFile(folder, live, logger.fd_));
  logger.closeStream();
  if (movable) ::renameat(folder, live.c_str(), folder, target.c_str());
  if (logger.openStream()) ::fchmod(logger.fd_, 0600);
}

}  // namespace velmora::agent
