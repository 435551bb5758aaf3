#pragma once
// The pack's VPN lines: what `cat /var/log/syslog* | grep -i vpn` gives, read in
// process. The logs are opened under the path walk's rule relative to their folder
// (which its group may be able to write), each read to the size seen at its open at
// most, all of them within a read budget, and the lines written within the section's
// budget (bounded_section.h).
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "configure/diagnostics/forensic/bounded_section.h"

namespace velmora::configure {

// How much of the system logs is read: far above the logs a real host keeps.
inline constexpr std::uint64_t kVpnReadBudget = std::uint64_t{4} << 30;
// The longest line held while it is matched; a longer one that matches is skipped
// with a line saying so.
inline constexpr std::size_t kLongestVpnLine = std::size_t{1} << 20;

// grep -i vpn over the logs' joined text: each line that holds "vpn" in any case is
// written as it is, a last line without its line feed with one; a line that runs on
// from one file into the next is one line, as cat joins them. Text with a zero byte is
// binary to grep: from the line that holds it on, nothing more is written.
class VpnLineFilter {
 public:
  explicit VpnLineFilter(SectionOutput& out, std::size_t longestLine = kLongestVpnLine)
      : out_(out), longestLine_(longestLine) {}

  // The next piece of the text. False once nothing more can be written.
  bool feed(std::string_view piece);
  // Ends the text: a last line without its line feed is matched too.
  void finish();
  // Whether a line matched (grep's status 0).
  bool matched() const { return matched_; }
  bool ended() const { return binary_ || out_.cut(); }

 private:
  void endLine();

  SectionOutput& out_;
  std::size_t longestLine_;
  std::string line_;
  std::uint64_t length_ = 0;
  int state_ = 0;  // how much of "vpn" the line ends in; 3 once it holds it
  bool matched_ = false;
  bool binary_ = false;
};

struct VpnLines {
  bool matched = false;  // grep's status 0
  bool cut = false;      // a budget was spent
};

// The lines for the files whose names begin "syslog" in the open folder logFolder,
// in the byte order of their names, into out. Files that are refused by the rule, or
// are no regular files, are left out, as cat's errors were.
VpnLines writeVpnLines(int logFolder, std::ostream& out, std::uint64_t readBudget = kVpnReadBudget,
                       std::uint64_t budget = kSectionBudget);

}  // namespace velmora::configure
