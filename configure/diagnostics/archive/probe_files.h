#pragma once
// The probe files named in the settings store, copied into the support archive with
// a large file cut to its head and tail.
#include <cstdint>
#include <filesystem>

namespace velmora::configure {

inline constexpr int64_t kDefaultProbeBytes = 8 * 1024 * 1024;

// Copies source to a new file destination (mode 0600): the whole file when it is at
// most head + tail bytes long, else its first head bytes, "\n...\n" and its last
// tail bytes. A source that is not a regular file (a FIFO) is skipped. False when
// nothing was copied.
bool copyProbeFile(const std::filesystem::path& source, const std::filesystem::path& destination, uint64_t head,
                   uint64_t tail);

// Fills the folder from the settings store "quorind": element i of the probe-file
// array is copied as "<i>_<file name>", until the first missing index.
void collectProbeFiles(const std::filesystem::path& folder);

}  // namespace velmora::configure
