/*
 * Turns the /log section of a configuration into the process-wide logger. configureLogger reads
 * the type, builds a file or syslog logger and installs it in globalLogger, or keeps the current
 * one for console. Only then does it map the level word and set it on whatever globalLogger holds.
 * A file logger lives under <installDir>/var/log; its folders are made by a path walk, and
 * rotation is applied after installation through a reference kept across the move.
 */
#include "agent/logsetup/logger_setup.h"

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "agent/fs/path_walk.h"
#include "agent/log/logger.h"

namespace velmora::agent {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTypePointer = "/log/type";
constexpr const char* kLevelPointer = "/log/level";
constexpr const char* kRotateSizePointer = "/log/rotateSize";
constexpr const char* kRotateCountPointer = "/log/rotateCount";
constexpr const char* kDefaultLevelWord = "warning";

// Searched in order by exact, case-sensitive comparison, so "Debug" and "warn" match nothing.
constexpr std::array<std::pair<const char*, int>, 6> kLevelWords = {{
    {"all", LOG_LEVEL_ALL},
    {"trace", LOG_LEVEL_TRACE},
    {"debug", LOG_LEVEL_DEBUG},
    {"info", LOG_LEVEL_INFO},
    {"warning", LOG_LEVEL_WARNING},
    {"error", LOG_LEVEL_ERROR},
}};

fs::path logFilePath(const fs::path& installDir, const std::string& name, const std::string& suffix) {
  // Name "vhaur" with suffix "-x" gives <installDir>/var/log/vhaur-x.log.
  return installDir / "var/log" / (name + suffix + ".log");
}

void installFileLogger(const Config& config, const std::string& name, const fs::path& path) {
  // The log's folder is made by the walk: a link planted on the way is not made through.
  if (struct stat st{}; !holdEntry(path, st) && !makeFolders(path.parent_path())) {
    // errno is read before anything else can overwrite it.
    const std::error_code error(errno, std::generic_category());
    throw fs::filesystem_error("cannot create directories", path.parent_path(), error);
  }
  // The product's own log: a link an administrator made in a root-only folder is
  // followed, one in a folder others can write is refused.
  auto logger = std::make_unique<FileLogger>(name, path, EntryRule::ByFolder);
  // Kept before the move, which empties the unique_ptr; globalLogger owns the logger from here on.
  Logger& installed = *logger;
  globalLogger.install(std::move(logger));
  // Only a positive size is applied, so 0, negative or non-numeric values keep the logger's
  // default.
  if (int64_t size = 0; config.get(kRotateSizePointer, size) && size > 0) {
    installed.setRotateSize(static_cast<uint64_t>(size));
  }
  if (int64_t count = 0; config.get(kRotateCountPointer, count) && count > 0) {
    // The count keeps only its low 32 bits: 4294967299 is 2^32 + 3, giving 3.
    installed.setRotateCount(static_cast<int32_t>(static_cast<uint32_t>(count)));
  }
}

}  // namespace

std::optional<int> logLevelFromWord(const std::string& word) {
  for (const auto& [text, level] : kLevelWords) {
    if (word == text) return level;
  }
  return std::nullopt;
}

void configureLogger(const Config& config, const std::string& name, const std::string& suffix,
                     const fs::path& installDir) {
  std::string type;
  // A missing or non-string type throws before any logger is replaced.
  if (!config.get(kTypePointer, type)) {
    throw std::runtime_error("failed to read the log type from the configuration file");
  }
  if (type == "file") {
    installFileLogger(config, name, logFilePath(installDir, name, suffix));
  } else if (type == "syslog") {
    globalLogger.install(std::make_unique<SysLogLogger>(name));
  } else if (type != "console") {
    throw std::runtime_error("unknown logger type \"" + type + "\"");
  }

  // The default word stands when the key is absent or not a string, so "level":3 still yields
  // warning.
  std::string word = kDefaultLevelWord;
  config.get(kLevelPointer, word);
  const std::optional<int> level = logLevelFromWord(word);
  if (!level) throw std::runtime_error("unknown log level: " + word);
  // With "console" and nothing installed, globalLogger is empty and no level is set.
  if (globalLogger) globalLogger->level = *level;
}

}  // namespace velmora::agent
