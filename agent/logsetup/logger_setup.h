#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "agent/config/config.h"
#include "agent/host/install_dir.h"

namespace velmora::agent {

// Replaces the process-wide logger by the one the configuration's /log keys ask for:
// /log/type "file" (<installDir>/var/log/<name><suffix>.log, rotated by /log/rotateSize
// and /log/rotateCount), "syslog" (ident name) or "console" (the installed logger
// stays); then /log/level ("all", "trace", "debug", "info", "warning" or "error",
// default "warning") sets the level of the logger then installed.
// Throws std::runtime_error, a file-system error or the file logger's error when the
// configuration cannot be followed; a new logger is installed before the level word is
// checked, so it stays installed at level 1 when only the level word is wrong.
void configureLogger(const Config& config, const std::string& name, const std::string& suffix,
                     const std::filesystem::path& installDir = installPath());

// The logger level of a level word, or nothing for an unknown word.
std::optional<int> logLevelFromWord(const std::string& word);

}  // namespace velmora::agent
