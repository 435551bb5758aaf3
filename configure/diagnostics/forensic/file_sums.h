#pragma once
// The forensic pack's SHA-256 pass over small files. find lists the files; each is
// then opened here under the path walk's rule and hashed in process, so that nothing
// planted under /tmp or another shared folder between the listing and the reading (a
// FIFO, a link to a file only root may read) is blocked on or followed. The list is
// taken as it comes and never held whole, and the sums are a section of the pack with
// its budget (bounded_section.h).
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "configure/diagnostics/forensic/bounded_section.h"

namespace velmora::configure {

// The pass's bound: files under 5 MiB, as find's -size -5M.
inline constexpr std::uint64_t kSummedFileMaxBytes = 5 * 1024 * 1024 - 1;

struct SumsResult {
  bool allSummed = true;  // false when a file failed, as sha256sum's exit status says
  bool timedOut = false;  // the deadline passed before the list's end
  bool cut = false;       // the budget was spent before the list's end
};

// Writes to out, for each path of a NUL-separated list, the line sha256sum writes
// ("<64 hex digits>  <path>", the line begun with a backslash and the path's
// backslashes, line feeds and carriage returns escaped when it holds any), or
// sha256sum's "sha256sum: <path>: <reason>" for a path that is missing, refused by the
// rule, no regular file or over maxBytes. A file is hashed to the size seen at its
// open, never further. A path longer than kLongestPath is skipped with one line
// saying so. Past the deadline or the budget the pass ends.
class Sha256Pass {
 public:
  Sha256Pass(std::ostream& out, std::chrono::steady_clock::time_point deadline,
             std::uint64_t maxBytes = kSummedFileMaxBytes, std::uint64_t budget = kSectionBudget);

  // The next piece of the list. False once the pass has ended: the rest is not wanted.
  bool addList(std::string_view piece);
  // The next piece of find's own messages, written a whole line at a time within the
  // same budget (a line longer than a path and its message is skipped, saying so).
  bool addMessages(std::string_view piece);
  // Takes what is left of both (a last path without its NUL is summed too).
  SumsResult finish();
  bool ended() const { return result_.timedOut || section_.cut(); }

 private:
  void sum(std::string_view path);

  SectionOutput section_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t maxBytes_;
  SumsResult result_;
  RecordSplitter paths_;
  RecordSplitter messages_;
};

}  // namespace velmora::configure
