/*
 * Derives a registry name from the executable's file name, following the /proc/self/exe link once
 * per process.
 */
#include "agent/settings/internal/registry_name.h"

#include <system_error>

namespace velmora::agent {

std::string registryNameFromPath(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name with no dot, or whose only last dot leads it as in ".hidden", is kept whole. Otherwise
  // "archive.tar.gz" gives "archive.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string readRegistryName(const std::filesystem::path& exeLink) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(exeLink, ec);
  // An unreadable link gives an empty name rather than an error.
  if (ec) return {};
  return registryNameFromPath(target.native());
}

const std::string& defaultRegistryName() {
  // The name is computed on first use only. An empty result is kept for the rest of the process.
  static const std::string name = readRegistryName("/proc/self/exe");
  return name;
}

}  // namespace velmora::agent
