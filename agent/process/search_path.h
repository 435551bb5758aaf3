#pragma once
// The search path of the programs the tools start. Only absolute, trusted folders are
// searched: an empty or relative component names the working folder, from which a
// program must never be run as root, and a folder others can write holds their programs.
#include <optional>
#include <string>
#include <vector>

namespace velmora::agent {

// What a child gets when the search path it was given has no absolute, trusted folder
// left: a path that names no folder, so that nothing is found on it (an empty one
// would name the working folder).
inline constexpr char kNoSearchPath[] = "/dev/null";

// The search path's absolute components in their order; nothing when it is unset.
std::vector<std::string> absoluteSearchDirs(const std::optional<std::string>& searchPath);

// Whether a folder of the search path may supply programs: by default one that root or
// the effective user alone can change, the folder and every folder on its way
// (isWhollyTrustedFolder); a folder every account can write would let any of them
// supply the programs root runs.
using SearchDirTest = bool (*)(const std::string& dir);
bool isTrustedSearchDir(const std::string& dir);

// The search path a child is given: the absolute components that pass trusted, joined
// by ":", or kNoSearchPath when none is left: a search path emptied so searches
// nothing. Only an unset one gets a default, the child's own (it stays unset).
std::optional<std::string> childSearchPath(const std::optional<std::string>& searchPath,
                                           SearchDirTest trusted = isTrustedSearchDir);

// The value of PATH, or nothing when it is unset.
std::optional<std::string> environmentSearchPath();

// Replaces PATH of this process by its childSearchPath, so that every child started
// with the process's environment (popen, system, a shell of runShellCommand) searches
// only absolute folders. Called once at start-up, before any thread runs.
void restrictProcessSearchPath();

}  // namespace velmora::agent
