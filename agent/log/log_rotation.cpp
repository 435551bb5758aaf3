// Size rotation of a FileLogger's file: <stem>_<seconds><ext>, newest kept.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <vector>

#include "agent/log/logger.h"

namespace velmora::agent {
namespace {

std::string escapeForRegex(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void rotateLogFiles(FileLogger& logger) {
  namespace fs = std::filesystem;
  const fs::path& live = logger.path;
  const fs::path directory = live.parent_path();
  const std::string stem = live.stem().string();
  const std::string extension = live.extension().string();

  std::vector<std::string> rotated;
  try {
    const std::regex pattern(escapeForRegex(stem) + "_[0-9]+" + escapeForRegex(extension));
    for (const fs::directory_entry& entry : fs::directory_iterator(directory.empty() ? fs::path(".") : directory)) {
      // A link is no rotated file of ours, whatever it leads to.
      std::error_code ec;
      if (!fs::is_regular_file(entry.symlink_status(ec))) continue;
      if (std::regex_match(entry.path().filename().string(), pattern)) {
        rotated.push_back((directory / entry.path().filename()).string());
      }
    }
  } catch (...) {
    return;  // the triggering line is lost; the stream stays as it was
  }
  std::sort(rotated.begin(), rotated.end(), std::greater<>());
  if (logger.rotateCount > 0) {
    for (size_t i = static_cast<size_t>(logger.rotateCount) - 1; i < rotated.size(); ++i) {
      std::error_code ec;
      fs::remove(rotated[i], ec);
    }
  }

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path target = directory / (stem + "_" + std::to_string(seconds) + extension);

  logger.closeStream();
  std::error_code ec;
  fs::rename(live, target, ec);
  if (logger.openStream()) ::fchmod(logger.fd_, 0600);
}

}  // namespace velmora::agent
