#pragma once
// The directories that stand for the host's "/", "/proc" and "/sys" when the
// programs run with the host's file systems mounted elsewhere.
#include <filesystem>
#include <string>

namespace velmora::agent {

struct HostDirs {
  std::filesystem::path root = "/";
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  bool rootIsMounted = false;
};

// Replaces dir by the canonical path named in the variable, when it is set.
// Throws std::runtime_error "<name> not a directory: <value>" for anything else.
void overrideHostDirFromEnv(const char* name, std::filesystem::path& dir);

// Builds the host directories from ZKM_HOST_DIR, VELMORA_HOST_PROC and VELMORA_HOST_SYS
// into the process-wide values. Part of each program's start-up.
void initHostDirs();

const std::filesystem::path& hostRootDir();
const std::filesystem::path& hostProcDir();
const std::filesystem::path& hostSysDir();
bool hostRootIsMounted();

}  // namespace velmora::agent
