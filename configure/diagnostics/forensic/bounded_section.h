#pragma once
// The bounds of the pack's sections that grow with what other accounts leave on the
// host (the SHA-256 sums, the VPN lines): each has a byte budget, past which it ends
// with a line saying it was cut, and its input is taken a record at a time, never
// more than a bounded record held.
#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "configure/files/popen_command.h"

namespace velmora::configure {

// What one section may hold, as for every collection: far above what a real host gives
// (a full SHA-256 pass of a server's small files, a year of VPN lines), and little
// beside the disk the pack is written to.
inline constexpr std::uint64_t kSectionBudget = kSectionByteBudget;

// The longest path that can be named to the system; a longer one is skipped.
inline constexpr std::size_t kLongestPath = PATH_MAX - 1;

// A section's output: whole lines only, while they fit in the budget. The first line
// that does not fit ends the section with "<tool>: cut here: the section passed its
// bound of <budget> bytes"; nothing is written after it.
class SectionOutput {
 public:
  SectionOutput(std::ostream& out, std::string tool, std::uint64_t budget = kSectionBudget)
      : out_(out), tool_(std::move(tool)), budget_(budget) {}

  // False once the section was cut (this line included when it did not fit).
  bool write(std::string_view line);
  // Cut at the budget, or its stream failed (a full disk): nothing more is written.
  bool cut() const { return cut_ || !out_; }
  // Ends the section with its cut line naming bound (its input passed a bound of its own).
  void cutHere(std::uint64_t bound);
  // The line that ends a section cut at bound.
  std::string cutLine(std::uint64_t bound) const;

 private:
  std::ostream& out_;
  std::string tool_;
  std::uint64_t budget_;
  std::uint64_t written_ = 0;
  bool cut_ = false;
};

// Splits a stream into records ended by a separator. A record of at most maxLength
// bytes is handed whole to `record`; a longer one is never held: its length is handed
// to `overlong` once its end is seen. What is left without a separator at the end is
// handed on by finish().
class RecordSplitter {
 public:
  RecordSplitter(char separator, std::size_t maxLength, std::function<void(std::string_view)> record,
                 std::function<void(std::uint64_t)> overlong)
      : separator_(separator), maxLength_(maxLength), record_(std::move(record)), overlong_(std::move(overlong)) {}

  void feed(std::string_view piece);
  void finish();

 private:
  void end();

  char separator_;
  std::size_t maxLength_;
  std::function<void(std::string_view)> record_;
  std::function<void(std::uint64_t)> overlong_;
  std::string held_;
  std::uint64_t length_ = 0;  // of the current record, held or not
};

}  // namespace velmora::configure
