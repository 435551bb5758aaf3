#pragma once
// The system and audit sections of the support archive.
#include <filesystem>
#include <iosfwd>
#include <vector>

#include "configure/diagnostics/archive/archive_sections.h"

namespace velmora::configure {

// Writes "system.txt": system, distribution, C library, processor, memory and mounts.
int collectSystemInfo(const std::filesystem::path& collectionDir, std::ostream& err);

// Copies the audit configuration and its product backups into "auditd_fallback".
int copyAuditdFallback(const std::filesystem::path& collectionDir, std::ostream& err);

// Runs each command of the section, appending its output to the target file.
void runSection(const std::vector<SectionCommand>& commands, const std::filesystem::path& target, std::ostream& err);

}  // namespace velmora::configure
