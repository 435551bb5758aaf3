#pragma once
// Long listings of folders the tool holds, for sections of a collection. ls is never
// handed a path in a folder another account can change: it is given one held folder
// (/proc/self/fd/N) and lists that folder only, and the walk of a tree (what `ls -R`
// would do by name) is the tool's, from descriptor to descriptor.
#include <chrono>
#include <cstdint>
#include <string>

#include "configure/files/popen_command.h"

namespace velmora::configure {

// Runs `ls <options>` on the held folder alone (it must not recurse or follow links:
// no -R, -L or -H) and appends its output and error output to the section, within the
// budget and the time limit as runIntoSection does (the time cut line names `shown`).
// What it prints is what the same options print for the folder named by its path.
SectionRun listHeldFolder(int folderFd, const std::string& options, SectionFile& section, std::uint64_t budget,
                          std::chrono::milliseconds timeLimit, const std::string& shown);

// Bounds of a tree listing besides its section's budget.
struct TreeListingBounds {
  // Folders below the top one: deeper ones are left out, one line each.
  int depth = 32;
  // Subfolders of one folder walked into: the rest are left out, one line for them.
  std::size_t subfolders = 4096;
};

// What `ls <options>R <top>` prints, the tree walked by the tool: the top folder is
// reached by the path walk (path_walk.h), each folder below it opened from the held
// folder above it (never through a link, and only while it is the folder the listing
// of its parent saw), and listed with listHeldFolder. Each folder's part begins with
// its path as ls -R prints it ("<path>:", a blank line before all but the first), in
// the order ls -R takes them in the C locale. A folder that is not walked into (it
// changed meanwhile, its path is longer than PATH_MAX, it is past the bounds) gets one
// line that says why. The whole listing, top to bottom, takes at most timeLimit; past
// it, or past the budget, the section ends with its cut line. `shown` names the
// listing in those lines. options must give -a (hidden folders are walked into, as ls
// -aR does) and -b (the paths are escaped as it escapes them).
void listTreeIntoSection(const std::string& top, const std::string& options, SectionFile& section,
                         std::uint64_t budget, std::chrono::milliseconds timeLimit, const std::string& shown,
                         const TreeListingBounds& bounds = {});

// Appends text to the section while it stays within the budget; the first byte past it
// is not written: the cut line (kSectionCutLine) ends the section, and false says so.
bool appendWithinBudget(SectionFile& section, std::uint64_t budget, const std::string& text);

// A path as `ls -b` prints it in the header of a folder's part: backslash escapes for
// the control characters, the backslash and the colon, octal ones for any other byte
// that is not printable ASCII.
std::string escapedFolderHeader(const std::string& path);

}  // namespace velmora::configure
