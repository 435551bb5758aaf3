/*
 * Finds a module entry by walking "/modules" index by index and comparing its "name" exactly. The
 * boolean getter and setter both resolve their path this way and do nothing more when the path
 * comes back empty.
 */
#include "configure/services/module_config.h"

namespace velmora::configure {

std::string findModulePath(const agent::Config& config, const std::string& name) {
  int count = 0;
  if (!config.getArraySize("/modules", count)) return "";
  // Entries whose "name" cannot be read as a string are passed over, and the first match wins over
  // any later duplicate.
  for (int i = 0; i < count; ++i) {
    const std::string path = "/modules/" + std::to_string(i);
    std::string moduleName;
    if (config.get(path + "/name", moduleName) && moduleName == name) return path;
  }
  return "";
}

bool getModuleBool(const agent::Config& config, const std::string& name, const std::string& suffix, bool& value) {
  const std::string path = findModulePath(config, name);
  return !path.empty() && config.get(path + suffix, value);
}

void setModuleBool(agent::Config& config, const std::string& name, const std::string& suffix, bool value) {
  const std::string path = findModulePath(config, name);
  if (!path.empty()) config.set(path + suffix, value);
}

}  // namespace velmora::configure
