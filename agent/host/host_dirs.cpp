/*
 * Holds one process-wide set of host directories, defaulting to /, /proc and /sys; initHostDirs
 * replaces them from the environment and the accessors then read those same values.
 */
#include "agent/host/host_dirs.h"

#include <cstdlib>
#include <stdexcept>

namespace velmora::agent {
namespace fs = std::filesystem;

namespace {
HostDirs& hostDirs() {
  static HostDirs dirs;
  return dirs;
}
}  // namespace

void overrideHostDirFromEnv(const char* name, fs::path& dir) {
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  std::error_code ec;
  fs::file_status status = fs::status(value, ec);
  // A missing path is no status error here: it reaches the not-a-directory message below, while
  // other failures throw filesystem_error.
  if (ec && status.type() != fs::file_type::not_found) throw fs::filesystem_error("status", value, ec);
  if (!fs::is_directory(status)) throw std::runtime_error(std::string(name) + " not a directory: " + value);
  dir = fs::canonical(value);
}

void initHostDirs() {
  HostDirs& dirs = hostDirs();
  overrideHostDirFromEnv("ZKM_HOST_DIR", dirs.root);
  overrideHostDirFromEnv("VELMORA_HOST_PROC", dirs.proc);
  overrideHostDirFromEnv("VELMORA_HOST_SYS", dirs.sys);
  // Any root other than / means the host's tree is mounted elsewhere.
  dirs.rootIsMounted = dirs.root != fs::path("/");
}

const fs::path& hostRootDir() { return hostDirs().root; }
const fs::path& hostProcDir() { return hostDirs().proc; }
const fs::path& hostSysDir() { return hostDirs().sys; }
bool hostRootIsMounted() { return hostDirs().rootIsMounted; }

}  // namespace velmora::agent
