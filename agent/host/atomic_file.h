#pragma once
#include <filesystem>
#include <string_view>

namespace velmora::agent {

// Replaces the file at target by content in one step: a temporary file named after
// the target with a six-character unique suffix is written in the same directory,
// synced, given the old file's mode when the target existed (else exactly 0600) and
// renamed over the target. Readers see either the old file or the new one, never a
// part. On any failure the old file stays untouched and the temporary is removed.
// Throws std::runtime_error naming the failed step.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace velmora::agent
