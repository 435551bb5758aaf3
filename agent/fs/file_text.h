#pragma once
// Reading files whole, and opening input files that must not hang a program.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "agent/fs/unique_fd.h"

namespace velmora::agent {

// Reads a regular file (openRegularFile) whole into text: up to the size it had at the
// open, or, for a file of the kernel's whose size says 0 (/proc, /sys), to its end
// within kMaxConfigFileSize. False when it is no regular file or cannot be read.
bool readWholeFile(const std::filesystem::path& path, std::string& text);

// Opens an input file read-only and close-on-exec, without blocking (a FIFO in its
// place never waits for a writer), and keeps it only when it is a regular file; in a
// folder that others can write, a link is not followed (folder_trust.h). An invalid
// descriptor otherwise, with errno set (EINVAL for a file of another kind).
UniqueFd openRegularFile(const std::filesystem::path& path);

// Reads a regular file (openRegularFile) into text, at most maxSize bytes of it.
// False when it is no regular file or cannot be read.
bool readRegularFile(const std::filesystem::path& path, std::string& text,
                     std::size_t maxSize = std::numeric_limits<std::size_t>::max());

// The most a JSON or XML configuration file, or a module's file, may hold when it is
// read whole: far above any real one, and small enough that a planted sparse file of
// any size is refused before it costs time or memory.
inline constexpr std::size_t kMaxConfigFileSize = std::size_t{64} << 20;

// Reads a regular file (openRegularFile) whole when it holds at most maxSize bytes.
// False when it is no regular file or cannot be read, and with errno EFBIG, nothing
// read past the bound, when it is larger.
bool readBoundedFile(const std::filesystem::path& path, std::string& text, std::size_t maxSize = kMaxConfigFileSize);

// Reads the first line of a regular file (openRegularFile), without its line end, into
// line, no further than the size readWholeFile would read. False (and line empty) when
// it is no regular file, cannot be read or holds nothing.
bool readFirstLine(const std::filesystem::path& path, std::string& line);

}  // namespace velmora::agent
