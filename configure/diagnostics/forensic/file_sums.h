#pragma once
// The forensic pack's SHA-256 pass over small files. find lists the files; each is
// then opened here under the path walk's rule and hashed in process, so that nothing
// planted under /tmp or another shared folder between the listing and the reading (a
// FIFO, a link to a file only root may read) is blocked on or followed.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace velmora::configure {

// The pass's bound: files under 5 MiB, as find's -size -5M.
inline constexpr std::uint64_t kSummedFileMaxBytes = 5 * 1024 * 1024 - 1;

struct SumsResult {
  bool allSummed = true;  // false when a file failed, as sha256sum's exit status says
  bool timedOut = false;  // the deadline passed before the list's end
};

// Appends to out, for each path of the NUL-separated list in listFile, the line
// sha256sum writes ("<64 hex digits>  <path>", the line begun with a backslash and
// the path's backslashes, line feeds and carriage returns escaped when it holds any),
// or sha256sum's "sha256sum: <path>: <reason>" for a path that is missing, refused by
// the rule, no regular file or over maxBytes. Stops at the deadline.
SumsResult appendSha256Sums(const std::string& listFile, std::ostream& out,
                            std::chrono::steady_clock::time_point deadline,
                            std::uint64_t maxBytes = kSummedFileMaxBytes);

}  // namespace velmora::configure
