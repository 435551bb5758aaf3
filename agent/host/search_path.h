#pragma once
// The search path of the programs the tools start. Only absolute folders are
// searched: an empty or relative component names the working folder, from which a
// program must never be run as root.
#include <optional>
#include <string>
#include <vector>

namespace velmora::agent {

// What a child gets when the search path it was given has no absolute folder.
inline constexpr char kDefaultSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// The search path's absolute components in their order; nothing when it is unset.
std::vector<std::string> absoluteSearchDirs(const std::optional<std::string>& searchPath);

// The search path a child is given: the absolute components joined by ":", or
// kDefaultSearchPath when none is left. An unset one stays unset.
std::optional<std::string> childSearchPath(const std::optional<std::string>& searchPath);

// The value of PATH, or nothing when it is unset.
std::optional<std::string> environmentSearchPath();

// Replaces PATH of this process by its childSearchPath, so that every child started
// with the process's environment (popen, system, a shell of runShellCommand) searches
// only absolute folders. Called once at start-up, before any thread runs.
void restrictProcessSearchPath();

}  // namespace velmora::agent
