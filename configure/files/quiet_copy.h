#pragma once
// The one copy mechanism of the diagnostics collections (the support archive, its
// crash dumps, the forensic pack): every source is reached by the path walk
// (agent/fs/path_walk.h), so that nothing another account plants in a folder it can
// write (a link, a hard link, a FIFO) is followed, copied or blocked on; every copy is
// made exclusively and removed when it fails half-way. The quiet forms say nothing:
// whatever fails is simply missing from the result.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/fs/unique_fd.h"

namespace velmora::configure {

// The widest modes a copy takes from its source.
inline constexpr mode_t kMostFileMode = 0640;
inline constexpr mode_t kMostFolderMode = 0750;

// How a copy treats what it meets below its source.
struct CopyRules {
  // Links are followed by the walk's rule (a refused link is an error, ELOOP); when
  // false they are copied as links, never followed.
  bool followLinks = false;
  // FIFOs, sockets and devices are an error (ENOTSUP) rather than left out; so is
  // the destination met below the source (ELOOP) rather than skipped.
  bool strict = false;
  // The modes of the copies. When not given, the source's permission bits without
  // group and other write (or execute, for a file): files at most kMostFileMode,
  // folders at most kMostFolderMode, so nobody but the owner changes a copy.
  std::optional<mode_t> fileMode;
  std::optional<mode_t> folderMode;
  // An existing destination file is replaced (as `cp -f` does); otherwise it is an
  // error (EEXIST) and stays as it is.
  bool replaceFile = false;
  // The most the copied files may hold together, by the sizes seen at their opens: the
  // file that would pass it is not copied and ends the copy with EFBIG (a copy that
  // fails otherwise never gives EFBIG), leaving what was copied.
  std::uint64_t budget = UINT64_MAX;
  // The most one file in a folder another account can write may give the copy: a larger
  // one is copied up to it and its copy ends with kSectionCutLine, as a cut section does.
  std::uint64_t untrustedFileBound = UINT64_MAX;
  // When given, the bytes the copy took from its sources are added to it.
  std::uint64_t* copied = nullptr;
};

// Copies the open regular file as copyOpenedFile does, but at most bound bytes of it: a
// longer one is copied up to bound and ends with kSectionCutLine. The bytes taken from
// the source go to taken.
int copyOpenedFileBounded(int source, const struct stat& seen, const std::filesystem::path& destination, mode_t mode,
                          bool replace, std::uint64_t bound, std::uint64_t& taken);

// A source file opened for reading by the rule: without blocking (a FIFO never waits
// for a writer), a regular file only (EINVAL otherwise), in a folder another account
// can write one with one link. The descriptor reads blocking; status is its fstat.
agent::UniqueFd openSourceFile(const std::filesystem::path& path, struct stat& status);
// The same for the entry name of an open folder, judged by that folder's status.
agent::UniqueFd openSourceFileAt(int folderFd, const std::string& name, struct stat& status);

// Copies the open regular file to a new file at destination with mode, holes kept as
// holes, at most to the size seen (the source's fstat at its open; its fstat now when
// not given). 0, or the error number; a partly written copy is removed.
int copyOpenedFile(int source, const struct stat& seen, const std::filesystem::path& destination, mode_t mode,
                   bool replace = false);
int copyOpenedFile(int source, const std::filesystem::path& destination, mode_t mode, bool replace = false);

// Copies a file, or a folder with everything below it, to destination (an existing
// folder is filled) by rules; a link at source itself is followed by the walk's rule.
// Each entry below is opened relative to its folder's descriptor and only while it is
// the entry first seen there; a destination inside the source, and a folder met again
// below itself (ELOOP), are not copied into themselves. The
// first error ends the copy, leaving what was copied: 0, or its error number.
int copyEntry(const std::filesystem::path& source, const std::filesystem::path& destination, const CopyRules& rules);
// The same for the entry name of an open folder.
int copyEntryAt(int folderFd, const std::string& name, const std::filesystem::path& destination,
                const CopyRules& rules);

// Copies one regular file (a link as source followed by the walk's rule) with its
// permission bits and its holes. Nothing is copied when the destination exists, also
// as a dangling link, or when the source is no regular file.
void copyFileQuietly(const std::filesystem::path& source, const std::filesystem::path& destination);

// copyEntry with links copied as links and FIFOs, sockets and devices left out.
void copyTreeQuietly(const std::filesystem::path& source, const std::filesystem::path& destination);
// The same copy, saying whether it finished without error (for callers that delete
// the source once it is copied).
bool copyTreeChecked(const std::filesystem::path& source, const std::filesystem::path& destination);

// Removes everything below the open folder through its descriptor: each entry by
// unlinkat relative to the folder that holds it, a folder below only while it is the
// one just seen there (opened without following a link, its device and inode checked),
// so that a folder exchanged for a link meanwhile is never entered; links are removed,
// never followed. Stops at depth levels below. True when nothing failed.
bool removeFolderContents(int folderFd, int depth = 256);

// Creates the folder and its missing parents. True when it exists as a folder now.
bool createDirectoriesQuietly(const std::filesystem::path& path);

}  // namespace velmora::configure
