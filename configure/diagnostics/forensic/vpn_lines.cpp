/*
 * Reproduces `cat syslog* | grep -i vpn` in process. systemLogNames picks and sorts the log names,
 * and writeVpnLines reads each log in pieces within one shared read budget. A single VpnLineFilter
 * keeps its line state across all the files, so a line split between two files is joined into one.
 * Matching lines go into a SectionOutput, which enforces the output budget, and finish must follow
 * the last feed.
 */
#include "configure/diagnostics/forensic/vpn_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "agent/fs/bounded_read.h"
#include "agent/fs/folder_names.h"
#include "agent/fs/unique_fd.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

constexpr char kSystemLogPrefix[] = "syslog";
// The most log names taken from the folder: a real host keeps a handful of rotations.
constexpr std::size_t kMostLogs = 4096;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The names that begin "syslog", read as a stream, at most kMostLogs of them.
std::vector<std::string> systemLogNames(int folder) {
  std::vector<std::string> names;
  agent::FolderNames listing(folder);
  for (std::string name; listing.next(name);) {
    if (name.starts_with(kSystemLogPrefix)) names.push_back(name);
    // The check comes after the push, so the list holds at most kMostLogs names, and any names
    // listed later are never seen.
    if (names.size() == kMostLogs) break;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Thrown out of a read once nothing more can be written.
struct Ended {};

}  // namespace

bool VpnLineFilter::feed(std::string_view piece) {
  for (const char c : piece) {
    if (ended()) return false;
    if (c == '\n') {
      endLine();
      continue;
    }
    if (c == '\0') {
      binary_ = true;
      return false;
    }
    ++length_;
    if (length_ <= longestLine_) {
      line_ += c;
    } else {
      line_.clear();
    }
    if (state_ < 3) {
      const char l = lower(c);
      // Steps through "vpn", where a 'v' always restarts at 1: "vvpn" goes 1,1,2,3, and "vpvn"
      // goes 1,2,1,0. Once the state reaches 3, the line stays matched until endLine resets it.
      state_ = (state_ == 1 && l == 'p') || (state_ == 2 && l == 'n') ? state_ + 1 : (l == 'v' ? 1 : 0);
    }
  }
  return !ended();
}

void VpnLineFilter::finish() {
  if (!ended() && length_ > 0) endLine();
}

void VpnLineFilter::endLine() {
  if (state_ == 3) {
    matched_ = true;
    if (length_ <= longestLine_) {
      line_ += '\n';
      out_.write(line_);
    } else {
      out_.write("grep: skipped a line of " + std::to_string(length_) + " bytes\n");
    }
  }
  line_.clear();
  length_ = 0;
  state_ = 0;
}

VpnLines writeVpnLines(int logFolder, std::ostream& out, std::uint64_t readBudget, std::uint64_t budget) {
  SectionOutput section(out, "grep", budget);
  VpnLineFilter filter(section);
  std::array<char, 65536> buffer;
  std::uint64_t left = readBudget;
  for (const std::string& name : systemLogNames(logFolder)) {
    struct stat st {};
    const agent::UniqueFd log = openSourceFileAt(logFolder, name, st);
    if (!log) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    try {
      agent::readInPieces(log.get(), std::min(size, left), buffer, [&](std::span<const char> piece) {
        if (!filter.feed(std::string_view(piece.data(), piece.size()))) throw Ended{};
      });
    } catch (const Ended&) {
      break;
    }
    // left falls by each log's size at its open, not by the bytes read. With two 6-byte logs and a
    // budget of 11, the second log is read to 5 bytes and the section is cut at 11.
    if (size > left) {
      section.cutHere(readBudget);
      break;
    }
    left -= size;
  }
  filter.finish();
  return {filter.matched(), section.cut()};
}

}  // namespace velmora::configure
