#pragma once
// Copies of files found in places other accounts can write to: the source is opened
// without following a link and without blocking on a FIFO, must be a regular file,
// and is copied from that one descriptor, holes kept as holes.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "agent/host/unique_fd.h"

namespace velmora::configure {

struct OpenedFile {
  agent::UniqueFd fd;
  struct stat status {};
};

// The file opened read-only with O_NOFOLLOW|O_NONBLOCK, when it is a regular file
// (not a link, FIFO, device or folder); nothing otherwise.
std::optional<OpenedFile> openRegularNoFollow(const std::filesystem::path& path);

// Copies the opened file to a new file at destination (never over an existing one),
// with the given mode. False when the destination exists or any step fails; a partly
// written destination is removed.
bool copyOpenedFile(const OpenedFile& source, const std::filesystem::path& destination, mode_t mode = 0640);

// The first line of an opened regular file, at most maxLength bytes of it.
std::string readFirstLine(const OpenedFile& file, size_t maxLength = 65536);

}  // namespace velmora::configure
