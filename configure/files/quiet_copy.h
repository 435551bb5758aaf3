#pragma once
// Copies and folders for diagnostics collections: whatever fails is simply missing
// from the result; nothing here throws or ends the run.
#include <filesystem>

namespace velmora::configure {

// Copies one regular file (a symbolic link as source is followed, except in a folder
// other accounts can write) with its permission bits and its holes. Nothing is copied when the destination exists, also
// as a dangling link, or when the source is not a regular file (a FIFO would block); a copy that fails half-way is
// removed.
void copyFileQuietly(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies a file, or a folder with everything below it, into destination (an existing
// folder is filled). Below the source, symbolic links are copied as links, never
// followed, and FIFOs, sockets and devices are left out; a destination inside the
// source is not copied into itself. Each entry is opened relative to its folder's
// descriptor and only while it is the entry first seen there, so an entry exchanged
// during the copy (for a link to a root-only file, say) is an error. The first error
// ends the copy.
void copyTreeQuietly(const std::filesystem::path& source, const std::filesystem::path& destination);
// The same copy, saying whether it finished without error (for callers that delete
// the source once it is copied).
bool copyTreeChecked(const std::filesystem::path& source, const std::filesystem::path& destination);

// Creates the folder and its missing parents. True when it exists as a folder now.
bool createDirectoriesQuietly(const std::filesystem::path& path);

}  // namespace velmora::configure
