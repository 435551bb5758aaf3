#pragma once
#include <ostream>
#include <string>

namespace velmora::configure {

// The product's group, which the archive's files belong to.
inline constexpr const char* kProductGroup = "varnholt";

// Switches the process's group to the named one; when it cannot be resolved or
// switched to, says so on err and leaves the group as it is. True when switched.
bool switchToGroup(const std::string& name, std::ostream& err);

}  // namespace velmora::configure
