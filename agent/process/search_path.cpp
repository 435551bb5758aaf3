/*
 * Splits a colon-separated search path into its absolute components, filters them through a folder
 * test and joins the survivors again. restrictProcessSearchPath chains these steps:
 * environmentSearchPath reads PATH, childSearchPath filters it through absoluteSearchDirs and the
 * test, and setenv writes the result back.
 */
#include "agent/process/search_path.h"

#include <cstdlib>
#include <sstream>

#include "agent/fs/path_walk.h"

namespace velmora::agent {

std::vector<std::string> absoluteSearchDirs(const std::optional<std::string>& searchPath) {
  std::vector<std::string> dirs;
  if (!searchPath) return dirs;
  std::istringstream parts(*searchPath);
  // Empty pieces from "::" or a leading ":" are dropped by the check below, so "bin:.:/opt/x:"
  // yields only "/opt/x".
  for (std::string dir; std::getline(parts, dir, ':');) {
    if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
  }
  return dirs;
}

bool isTrustedSearchDir(const std::string& dir) { return isWhollyTrustedFolder(dir); }

std::optional<std::string> childSearchPath(const std::optional<std::string>& searchPath, SearchDirTest trusted) {
  if (!searchPath) return std::nullopt;
  std::string joined;
  for (const std::string& dir : absoluteSearchDirs(searchPath)) {
    // The separator goes only between kept folders: "/opt/x" then "/usr/bin" gives
    // "/opt/x:/usr/bin".
    if (trusted(dir)) joined += (joined.empty() ? "" : ":") + dir;
  }
  // A set path that keeps nothing, such as "rel::.", ends here.
  if (joined.empty()) return kNoSearchPath;
  return joined;
}

std::optional<std::string> environmentSearchPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

void restrictProcessSearchPath() {
  const std::optional<std::string> restricted = childSearchPath(environmentSearchPath());
  // An unset PATH yields nothing, so PATH stays unset rather than being set.
  if (restricted) ::setenv("PATH", restricted->c_str(), 1);
}

}  // namespace velmora::agent
