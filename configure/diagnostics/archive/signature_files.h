#pragma once
// The support archive's signature-file information: every file below the
// installation's var/lib/modules whose name matches "update.jso*", "version.txt",
// "update.txt" or "*.version", its path, its content and a separator line, every empty
// line left out. Module folders may belong to a component's account, so the files are
// read here, under the path walk's rule, rather than by a command handed their paths.
#include <cstdint>
#include <filesystem>
#include <ostream>

#include "configure/files/popen_command.h"

namespace velmora::configure {

// A module file longer than this counts as damaged: its content is not listed.
inline constexpr std::uint64_t kModuleFileMaxBytes = 16 * 1024 * 1024;

// Writes the listing of the folder modules to out, in the order `find` walks it (each
// folder's entries as it lists them, a folder's content where the folder comes). A
// file that cannot be read under the rule (a link or hard link in a folder another
// account can write, a FIFO or device swapped in, a file over kModuleFileMaxBytes)
// gets cat's message "cat: <path>: <reason>" in place of its content. Line breaks and
// other control characters in names are escaped, so a name never forges a line. An
// entry whose path would be longer than PATH_MAX is left out, one line for each folder
// saying how many were. Folders are read as a stream, never held whole. Past budget
// bytes the listing ends with kSectionCutLine (popen_command.h).
void writeSignatureFiles(const std::filesystem::path& modules, std::ostream& out,
                         std::uint64_t maxFileBytes = kModuleFileMaxBytes, std::uint64_t budget = kSectionByteBudget);

}  // namespace velmora::configure
