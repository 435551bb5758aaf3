/*
 * Writes whole lines until one line does not fit, then writes a single cut line; splits records
 * while holding at most maxLength bytes of any one record.
 */
#include "configure/diagnostics/forensic/bounded_section.h"

namespace velmora::configure {

bool SectionOutput::write(std::string_view line) {
  if (cut_) return false;
  // written_ only grows by lines that fit, so the subtraction never underflows. With budget 6 and
  // 4 bytes written, a 5-byte line cuts.
  if (line.size() > budget_ - written_) {
    cutHere(budget_);
    return false;
  }
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  written_ += line.size();
  return true;
}

void SectionOutput::cutHere(std::uint64_t bound) {
  if (cut_) return;
  cut_ = true;
  out_ << cutLine(bound);
}

std::string SectionOutput::cutLine(std::uint64_t bound) const {
  return tool_ + ": cut here: the section passed its bound of " + std::to_string(bound) + " bytes\n";
}

void RecordSplitter::feed(std::string_view piece) {
  while (!piece.empty()) {
    const size_t at = piece.find(separator_);
    const std::string_view part = piece.substr(0, at);
    // Once a record passes maxLength, what was held is dropped, and only length_ keeps growing
    // until the separator.
    if (length_ + part.size() <= maxLength_) {
      held_.append(part);
    } else {
      held_.clear();
    }
    length_ += part.size();
    if (at == std::string_view::npos) return;
    end();
    piece.remove_prefix(at + 1);
  }
}

void RecordSplitter::finish() {
  // A tail without a separator is handed on only if it has bytes.
  if (length_ > 0) end();
}

void RecordSplitter::end() {
  if (length_ <= maxLength_) {
    record_(held_);
  } else {
    overlong_(length_);
  }
  held_.clear();
  length_ = 0;
}

}  // namespace velmora::configure
