// Size rotation of a FileLogger's file: <stem>_<seconds><ext>, newest kept. Everything
// is done through the folder the logger's open walked to, so a folder renamed or
// swapped for a link since is never the one rotated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/log/logger.h"

namespace velmora::agent {
namespace {

// The digits of a rotated name between stem_ and the extension: the seconds, and the
// counter of a variant taken when that name was taken ("<stem>_<seconds>_<n><ext>").
struct RotatedKey {
  std::string_view seconds, counter;
};

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether name is stem, "_", one or more decimal digits (and perhaps "_" and more
// digits), then extension; key then holds the digits.
bool isRotatedName(std::string_view name, std::string_view stem, std::string_view extension, RotatedKey* key = nullptr) {
  if (name.size() < stem.size() + extension.size() + 2) return false;
  if (!name.starts_with(stem) || name[stem.size()] != '_' || !name.ends_with(extension)) return false;
  const std::string_view digits = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
  const size_t underscore = digits.find('_');
  RotatedKey parsed{digits.substr(0, underscore),
                    underscore == std::string_view::npos ? std::string_view() : digits.substr(underscore + 1)};
  if (!allDigits(parsed.seconds) || (underscore != std::string_view::npos && !allDigits(parsed.counter))) return false;
  if (key != nullptr) *key = parsed;
  return true;
}

// Counters of any length, compared as numbers.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Newest first: the seconds in the order of their text (as the rotated names have
// always been ordered), then the later variant of the same second.
bool isNewer(const std::string& a, const std::string& b, const std::string& stem, const std::string& extension) {
  RotatedKey ka, kb;
  isRotatedName(a, stem, extension, &ka);
  isRotatedName(b, stem, extension, &kb);
  if (const int bySeconds = ka.seconds.compare(kb.seconds); bySeconds != 0) return bySeconds > 0;
  return compareNumbers(ka.counter, kb.counter) > 0;
}

// How many names a rotation tries: "<stem>_<seconds><ext>", then "_1" to "_<this less one>".
constexpr int kRotatedNameTries = 100;

// Moves the live file to the first free rotated name of this second: another account
// may have taken the name first (in a log folder its group can write), and an earlier
// rotation of the same second has. 0, or the error of the last try.
int moveAside(int folder, const std::string& live, const std::string& stem, const std::string& extension) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int error = EEXIST;
  for (int variant = 0; variant < kRotatedNameTries && error == EEXIST; ++variant) {
    const std::string target =
        stem + "_" + std::to_string(seconds) + (variant > 0 ? "_" + std::to_string(variant) : "") + extension;
    error = ::renameat2(folder, live.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL) {  // a file system without RENAME_NOREPLACE: a free name is renamed to
      struct stat st {};
      if (::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        error = EEXIST;
      } else {
        error = ::renameat(folder, live.c_str(), folder, target.c_str()) == 0 ? 0 : errno;
      }
    }
  }
  return error;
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
  std::sort(rotated.begin(), rotated.end(),
            [&](const std::string& a, const std::string& b) { return isNewer(a, b, stem, extension); });
  if (logger.rotateCount > 0) {
    for (size_t i = static_cast<size_t>(logger.rotateCount) - 1; i < rotated.size(); ++i) {
      removeOwnRegularFile(folder, rotated[i].c_str());
    }
  }

  // Where others could change the folder, only the file still being written is moved
  // aside; in a trusted folder the name is the administrator's (a link, say) and moves.
  const bool guarded = logger.rule_ == EntryRule::Always || !logger.entry_.folderTrusted();
  const bool movable = !guarded || (logger.fd_ >= 0 && namesOpenFile(folder, live, logger.fd_));
  if (movable) {
    if (const int error = moveAside(folder, live, stem, extension); error != 0) {
      // Not moved: the live file is emptied to stay within its limit, and the folder is
      // not listed again before a further limit's worth of lines.
      logger.keepWithinLimit(error);
      return;
    }
  }
  logger.closeStream();
  if (logger.openStream()) ::fchmod(logger.fd_, 0600);
}

}  // namespace velmora::agent
