/*
 * Reads and atomically replaces another component's configuration file. Reading gives nothing
 * unless the path is a regular file that can be read whole. Replacing catches any runtime_error
 * from the atomic write, reports it on standard error and returns false instead of throwing.
 */
#include "configure/component_file.h"

#include <iostream>
#include <stdexcept>
#include <system_error>

#include "agent/host/atomic_file.h"
#include "agent/host/file_text.h"

namespace velmora::configure {

std::optional<std::string> readComponentFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload keeps a missing or inaccessible path from throwing; such a path counts
  // as not a regular file.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::string text;
  if (!agent::readWholeFile(path, text)) return std::nullopt;
  return text;
}

bool replaceComponentFile(const std::filesystem::path& path, const std::string& content, const std::string& failureMessage) {
  try {
    agent::replaceFileAtomically(path, content, {.keepOwner = true, .followLinks = true, .newFileMode = 0644});
    return true;
  } catch (const std::runtime_error& e) {
    std::cerr << (failureMessage.empty() ? "failed to write " + path.string() + ": " + e.what() : failureMessage) << '\n';
    return false;
  }
}

}  // namespace velmora::configure
