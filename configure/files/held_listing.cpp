/*
 * Lists a folder tree into a section file through held descriptors. Each subfolder is opened from
 * its parent's descriptor only while it is still the entry that was seen, and ls runs on it in a
 * child through the inherited descriptor rather than by path. TreeListing walks depth-first in
 * name order, writing a header before each listing and a notice for each subfolder it leaves out.
 * All of its output shares one byte budget and one deadline; once either is spent, or a listing is
 * cut, stopped_ ends the walk.
 */
#include "configure/files/held_listing.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "agent/fs/folder_names.h"
#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/host/shell_quote.h"
#include "configure/files/fd_copy.h"

namespace velmora::configure {
namespace {

using Clock = std::chrono::steady_clock;

// A subfolder as the walk saw it in its parent, to be opened only while it is still that.
struct Subfolder {
  std::string name;
  // Taken without following links, so a link is never walked as a subfolder, and openSeenEntry can
  // check that the entry is still this one.
  struct stat seen {};
};

class TreeListing {
 public:
  // options_ and shown_ are held by reference and must outlive the listing; the deadline is fixed
  // here, once for the whole tree.
  TreeListing(const std::string& options, SectionFile& section, std::uint64_t budget,
              std::chrono::milliseconds timeLimit, const std::string& shown, const TreeListingBounds& bounds)
      : options_(options),
        section_(section),
        budget_(budget),
        deadline_(Clock::now() + timeLimit),
        timeLimit_(timeLimit),
        shown_(shown),
        bounds_(bounds) {}

  void listTop(const std::string& top) {
    const agent::UniqueFd folder = agent::openFolder(top);
    if (!folder) {
      say("ls: cannot access " + agent::shellQuote(top) + ": " + std::strerror(errno) + "\n");
      return;
    }
    list(folder.get(), top, 0);
  }

 private:
  // Lists the held folder, then walks into each of its subfolders in name order.
  void list(int folderFd, const std::string& path, int depth) {
    // A blank line separates each header from the listing before it; a failed or cut write stops
    // the walk before anything else.
    if (!say(std::string(first_ ? "" : "\n") + escapedFolderHeader(path) + ":\n")) return;
    first_ = false;
    if (!withinTime()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const SectionRun run = listHeldFolder(folderFd, options_, section_, budget_, left, shown_);
    // A listing cut by the budget or the time ends the whole walk, not just this folder.
    if (run.cut || run.result.timedOut) {
      stopped_ = true;
      return;
    }
    std::size_t beyond = 0;
    const std::vector<Subfolder> subfolders = subfoldersOf(folderFd, beyond);
    // A top of "/" keeps its single slash, so below becomes "/etc", not "//etc".
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const Subfolder& subfolder : subfolders) {
      if (stopped_) return;
      const std::string below = prefix + subfolder.name;
      if (below.size() >= PATH_MAX) {
        leftOut(below, "its path is longer than " + std::to_string(PATH_MAX) + " bytes");
        continue;
      }
      // depth is 0 at the top: with a bound of 2 the top's grandchildren are still listed, and
      // their subfolders are left out.
      if (depth >= bounds_.depth) {
        leftOut(below, "deeper than " + std::to_string(bounds_.depth) + " folders below the top");
        continue;
      }
      // Never through a link, and only the folder the parent's entry was when it was seen.
      const agent::UniqueFd held =
          agent::openSeenEntry(folderFd, subfolder.name.c_str(), subfolder.seen, O_RDONLY | O_DIRECTORY);
      if (!held) {
        // These errors mean the entry is no longer the folder seen or is gone; any other error is
        // reported with its system text.
        const bool changed = errno == ESTALE || errno == ELOOP || errno == ENOTDIR || errno == ENOENT;
        leftOut(below, changed ? "it changed while it was listed" : std::strerror(errno));
        continue;
      }
      list(held.get(), below, depth + 1);
    }
    if (beyond > 0 && !stopped_)
      say("\nls: " + std::to_string(beyond) + " folders of " + escapedFolderHeader(path) + " left out: past the first " +
          std::to_string(bounds_.subfolders) + "\n");
  }

  // The folder's subfolders (not links), sorted by name as ls sorts them in the C locale.
  std::vector<Subfolder> subfoldersOf(int folderFd, std::size_t& beyond) const {
    std::vector<Subfolder> found;
    agent::FolderNames names(folderFd);
    for (std::string name; names.next(name);) {
      Subfolder entry{std::move(name), {}};
      if (::fstatat(folderFd, entry.name.c_str(), &entry.seen, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(entry.seen.st_mode))
        continue;
      // Entries past the bound are counted, not kept; which ones are kept follows the read order,
      // not the name order they are sorted into afterwards.
      if (found.size() >= bounds_.subfolders) {
        ++beyond;
        continue;
      }
      found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const Subfolder& a, const Subfolder& b) { return a.name < b.name; });
    return found;
  }

  void leftOut(const std::string& path, const std::string& why) {
    say("\nls: not listed: " + escapedFolderHeader(path) + ": " + why + "\n");
  }

  bool withinTime() {
    // The time line goes straight to the section file, outside the budget, so it is written even
    // when the budget is nearly spent.
    if (Clock::now() < deadline_) return true;
    const std::string line = timeCutLine(shown_, timeLimit_);
    writeFdFully(section_.fd.get(), line.data(), line.size());
    stopped_ = true;
    return false;
  }

  bool say(const std::string& text) {
    if (stopped_) return false;
    stopped_ = !appendWithinBudget(section_, budget_, text);
    return !stopped_;
  }

  const std::string& options_;
  SectionFile& section_;
  std::uint64_t budget_;
  Clock::time_point deadline_;
  std::chrono::milliseconds timeLimit_;
  const std::string& shown_;
  TreeListingBounds bounds_;
  bool first_ = true;
  bool stopped_ = false;
};

}  // namespace

SectionRun listHeldFolder(int folderFd, const std::string& options, SectionFile& section, std::uint64_t budget,
                          std::chrono::milliseconds timeLimit, const std::string& shown) {
  // The child reaches the folder by the name childNameOf gives for the descriptor, which
  // keptDescriptors lets it inherit; 2>&1 sends ls's errors into the same pipe as its listing.
  const std::string line = "{ ls " + options + " " + agent::shellQuote(agent::childNameOf(folderFd, true)) + "\n} 2>&1";
  agent::ProcessOptions child = collectionCommandOptions(line, timeLimit);
  child.output = agent::ChildStream::pipe();
  child.signalMask = agent::currentSignalMask();
  child.keptDescriptors = {folderFd};
  std::cout.flush();
  std::fflush(stdout);
  return runIntoSection(child, section, budget, shown);
}

void listTreeIntoSection(const std::string& top, const std::string& options, SectionFile& section,
                         std::uint64_t budget, std::chrono::milliseconds timeLimit, const std::string& shown,
                         const TreeListingBounds& bounds) {
  if (!section.fd || section.size >= budget) return;
  TreeListing(options, section, budget, timeLimit, shown, bounds).listTop(top);
}

bool appendWithinBudget(SectionFile& section, std::uint64_t budget, const std::string& text) {
  // With size 90, budget 100 and 25 bytes of text, room is 10: ten bytes are written, size becomes
  // 100, and the cut line follows after a line end, outside the budget; false.
  const std::uint64_t room = section.size < budget ? budget - section.size : 0;
  const auto written = static_cast<std::size_t>(std::min<std::uint64_t>(room, text.size()));
  if (writeFdFully(section.fd.get(), text.data(), written)) section.size += written;
  if (written == text.size()) return true;
  const std::string cut = std::string(section.size > 0 ? "\n" : "") + kSectionCutLine;
  writeFdFully(section.fd.get(), cut.data(), cut.size());
  return false;
}

std::string escapedFolderHeader(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case ':': out += "\\:"; break;
      default:
        // Other control bytes and every byte from 0x7f up become three octal digits: 0x1b gives
        // \033, 0xff gives \377.
        if (byte >= 0x20 && byte < 0x7f) {
          out += c;
        } else {
          char octal[5];
          std::snprintf(octal, sizeof octal, "\\%03o", byte);
          out += octal;
        }
    }
  }
  return out;
}

}  // namespace velmora::configure
