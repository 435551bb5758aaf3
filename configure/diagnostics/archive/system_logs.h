#pragma once
// The support archive's copies of the host's system logs. The host's var/log may be
// writable by its group (or anyone), so the files are listed and copied here, under
// the path walk's rule, rather than by `cp` handed their names.
#include <cstdint>
#include <filesystem>

#include "configure/files/popen_command.h"

namespace velmora::configure {

// Copies into collectionDir, as `cp -f` would, the two most recently modified files
// (as `ls -t` orders the folder's entries not starting with ".") whose names contain
// "messages", then those containing "warn", "syslog" and "dmesg", from the folder
// var/log below hostRoot; then the kernel trace (sysDir's kernel/tracing/trace, else
// kernel/debug/tracing/trace) as "kernel_trace.txt". What is not a regular file, or is
// refused by the rule (a link or hard link planted in a folder others can write, a FIFO
// swapped in), is skipped, like a copy that fails. Nothing is reported.
// In a var/log others can write, the files only root could have written are taken
// first and files dated in the future last, and each copy holds at most fileBound bytes
// of its source (then kSectionCutLine), as does the kernel trace. Returns the bytes
// taken from the sources.
std::uint64_t copySystemLogs(const std::filesystem::path& hostRoot, const std::filesystem::path& collectionDir,
                             const std::filesystem::path& sysDir = "/sys",
                             std::uint64_t fileBound = kSectionByteBudget);

}  // namespace velmora::configure
