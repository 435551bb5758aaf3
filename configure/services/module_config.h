#pragma once
// Module entries of the daemon configuration: the array "/modules" of objects with a
// string "name" and booleans such as "installed".
#include <string>

#include "agent/config/config.h"

namespace velmora::configure {

// "/modules/<index>" of the first module whose "name" is exactly the name, or empty.
std::string findModulePath(const agent::Config& config, const std::string& name);

// Reads the boolean at the module's path plus the suffix ("/installed"). False with
// value untouched when there is no such module or the member is not a boolean.
bool getModuleBool(const agent::Config& config, const std::string& name, const std::string& suffix, bool& value);

// Sets the boolean at the module's path plus the suffix; nothing without the module.
void setModuleBool(agent::Config& config, const std::string& name, const std::string& suffix, bool value);

}  // namespace velmora::configure
