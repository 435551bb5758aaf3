#pragma once
#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <string>

namespace velmora::configure {

// How the archive is made.
struct TarOptions {
  mode_t mode = 0640;  // of the new archive
  // When set, tar lists every added file (-v) into a pipe of its own, and the listing
  // is copied to this stream as it comes. It is progress: a write that fails there
  // loses the listing, never the archive. Unset: no listing; tar shares the tool's
  // standard output, and the tool ignores SIGINT and SIGQUIT while tar runs (as the
  // C library's system does), so an interrupt fails the archive, not the tool (under an
  // interrupt guard, agent/process/interrupt_guard.h, the guard decides instead).
  std::ostream* listing = nullptr;
};

// What became of the archive.
struct TarResult {
  bool made = false;
  // The wait status of tar's shell, as std::system returns it; -1 when tar never ran
  // (the archive's name exists already, as a file or a planted link, or cannot be
  // created, or the shell cannot be started).
  int status = -1;
};

// Archives the folder `name` of workDir into a new gzip-compressed tar file. The
// archive is created exclusively with its mode before tar fills it through its
// descriptor, so it is never a planted file or link and never readable beyond its
// mode. Holes of sparse files stay holes (--sparse): a file truncated to a terabyte
// costs seconds, not hours. Any non-zero status of tar is a failure, and what it
// left is removed.
TarResult createTarArchive(const std::filesystem::path& workDir, const std::string& name,
                           const std::filesystem::path& archive, const TarOptions& options = {});

// The same through the open folder folderFd (which tar is handed, as /dev/fd/<n>): the
// folder `name` in it archived into its new file archiveName. The path form above
// opens workDir by the path walk (path_walk.h) and takes the archive in that folder
// (tar never runs for one elsewhere).
TarResult createTarArchive(int folderFd, const std::string& name, const std::string& archiveName,
                           const TarOptions& options = {});

}  // namespace velmora::configure
