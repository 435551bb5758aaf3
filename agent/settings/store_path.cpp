/*
 * Builds a component's store path by plain string concatenation of the install directory,
 * "/var/cache/settings.", the name and ".enc". settingsStorePath supplies the process's install
 * path, and defaultRegistryName() when the name is empty.
 */
#include "agent/settings/store_path.h"

#include "agent/host/install_dir.h"
#include "agent/settings/internal/registry_name.h"

namespace velmora::agent {
namespace {
constexpr const char* kStorePrefix = "/var/cache/settings.";
constexpr const char* kStoreSuffix = ".enc";
}  // namespace

std::filesystem::path settingsStoreFile(const std::string& installDir, const std::string& name) {
  // There is no path join here, so installDir "/opt/a" and name "x" give
  // "/opt/a/var/cache/settings.x.enc".
  return installDir + kStorePrefix + name + kStoreSuffix;
}

std::filesystem::path settingsStorePath(const std::string& name) {
  return settingsStoreFile(installPath(), name.empty() ? defaultRegistryName() : name);
}

}  // namespace velmora::agent
