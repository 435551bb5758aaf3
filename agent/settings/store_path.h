#pragma once
// Where a component's settings store lies: <install>/var/cache/settings.<name>.enc.
#include <filesystem>
#include <string>

namespace velmora::agent {

// The store file of the named component below installDir; the name is used as given.
std::filesystem::path settingsStoreFile(const std::string& installDir, const std::string& name);

// The process's store file of the named component; an empty name stands for the
// executable's own (defaultRegistryName).
std::filesystem::path settingsStorePath(const std::string& name);

}  // namespace velmora::agent
