/*
 * Replaces the process-wide logger with a file logger for the tool's run. Its identity is the
 * logger-ident option or the program's file name, and its target is the log-file option or the
 * null device. It logs at info level and rotates by size.
 */
#include "configure/cli/tool_logger.h"

#include <filesystem>
#include <memory>

#include "agent/log/logger.h"

namespace velmora::configure {
namespace {
constexpr const char* kNullDevice = "/dev/null";
// 52428800 bytes is 50 × 1024 × 1024, so each file rotates at 50 MiB.
constexpr uint64_t kToolRotateSize = 52428800;
constexpr int kToolRotateCount = 3;
}  // namespace

void installToolLogger(const ToolOptions& options, const std::string& program) {
  const std::string ident =
      options.loggerIdent ? *options.loggerIdent : std::filesystem::path(program).filename().string();
  const std::string file = options.logFile ? *options.logFile : kNullDevice;
  // The file logger creates a missing file with mode 0600 through its own descriptor.
  auto logger = std::make_unique<agent::FileLogger>(ident, file);
  logger->setRotateSize(kToolRotateSize);
  logger->setRotateCount(kToolRotateCount);
  logger->level = agent::LOG_LEVEL_INFO;
  logger->fixedPid = options.loggerPid;
  agent::globalLogger.install(std::move(logger));
}

}  // namespace velmora::configure
