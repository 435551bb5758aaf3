#pragma once
// Reading and replacing the configuration files of other product components.
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::configure {

// The text of a regular file (symbolic links followed), or nothing when it is
// missing, unreadable or not a regular file (a FIFO would block the reader).
std::optional<std::string> readComponentFile(const std::filesystem::path& path);

// Replaces the file atomically: the file a symbolic link leads to is replaced, mode,
// owner and group are kept (a new file gets 0644, for the component to read). A
// failure leaves the old file whole and writes the message, or "failed to write
// <path>: <reason>" when it is empty, and a line end to standard error; false then.
bool replaceComponentFile(const std::filesystem::path& path, const std::string& content,
                          const std::string& failureMessage = "");

}  // namespace velmora::configure
