/*
 * Tells which lines of home-folder listings name a dot file lying directly in a passwd home
 * folder. homeFoldersOfPasswd supplies the homes, isHomeDotFileName checks the last path element,
 * and isHomeDotFile compares that element's parent with each home once trailing slashes are
 * stripped from both.
 */
#include "configure/diagnostics/forensic/home_dot_files.h"

#include <algorithm>
#include <sstream>

namespace velmora::configure {
namespace {

// "/home/bob/" becomes "/home/bob", so a home written with a trailing slash still matches; "/"
// becomes empty.
std::string withoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool isHomeDotFileName(const std::string& name, HomeDotFile kind) {
  if (kind == HomeDotFile::BashHistory) return name == ".bash_history";
  // ".rc" is the shortest match; "rc" and "bashrc" fail the leading dot, ".bashrc.bak" the suffix.
  return name.size() >= 3 && name.front() == '.' && name.compare(name.size() - 2, 2, "rc") == 0;
}

bool isHomeDotFile(const std::string& line, const std::vector<std::string>& homes, HomeDotFile kind) {
  if (line.empty() || line.front() != '/') return false;
  // The leading '/' checked above means rfind always finds one, so slash + 1 is safe.
  const size_t slash = line.rfind('/');
  if (!isHomeDotFileName(line.substr(slash + 1), kind)) return false;
  const std::string parent = withoutTrailingSlashes(line.substr(0, slash));
  return std::any_of(homes.begin(), homes.end(), [&](const std::string& home) {
    // Relative or empty homes never match, even when the line's parent has the same text.
    return !home.empty() && home.front() == '/' && withoutTrailingSlashes(home) == parent;
  });
}

std::vector<std::string> homeFoldersOfPasswd(const std::string& passwd) {
  std::vector<std::string> homes;
  std::istringstream lines(passwd);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string field; std::getline(fields, field, ':');) parts.push_back(field);
    // Lines with fewer than six fields, or an empty home field, add nothing.
    if (parts.size() >= 6 && !parts[5].empty()) homes.push_back(parts[5]);
  }
  return homes;
}

}  // namespace velmora::configure
