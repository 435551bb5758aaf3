#pragma once
// The system and audit sections of the support archive.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <vector>

#include "configure/diagnostics/archive/archive_sections.h"

namespace velmora::configure {

// Writes "system.txt": system, distribution, C library, processor, memory and mounts,
// each command within the time limit.
int collectSystemInfo(const std::filesystem::path& collectionDir, std::ostream& err,
                      std::chrono::milliseconds timeLimit);

// Copies the audit configuration and its product backups into "auditd_fallback".
int copyAuditdFallback(const std::filesystem::path& collectionDir, std::ostream& err);

// Runs each command of the section, appending its output to the target file; one
// still running at the time limit is killed with its process group, and its part
// ends with "<command>: cut after <seconds> s" (timeCutLine, popen_command.h).
void runSection(const std::vector<SectionCommand>& commands, const std::filesystem::path& target, std::ostream& err,
                std::chrono::milliseconds timeLimit);

}  // namespace velmora::configure
