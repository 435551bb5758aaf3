/*
 * Finds the installation directory from the environment, the memory map or the executable's link,
 * in that order, and keeps the first result for the process.
 */
#include "agent/host/install_dir.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace velmora::agent {
namespace fs = std::filesystem;

namespace {
constexpr const char* kInstallPathVariable = "VHINSTALLPATH";
constexpr const char* kSdkLibraryName = "libzqsdk.so";
}  // namespace

std::string installDirFromMaps(std::istream& maps) {
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);  // runs of blanks separate fields
    std::string field;
    // The sixth field is the mapped path, as in "... 42 /opt/vh/lib/libzqsdk.so", whose
    // grandparent /opt/vh is returned; a path with blanks is split and never matches.
    for (int i = 0; i < 6 && fields >> field; ++i) {
      if (i == 5 && fs::path(field).filename() == kSdkLibraryName) {
        return fs::path(field).parent_path().parent_path().string();
      }
    }
  }
  return {};
}

std::string discoverInstallDir(const fs::path& mapsFile, const fs::path& exeLink) {
  if (const char* value = std::getenv(kInstallPathVariable)) {
    std::error_code ec;
    // Returned as written, not made canonical; a status error falls through.
    if (fs::is_directory(fs::status(value, ec))) return value;
  }
  if (std::ifstream maps(mapsFile); maps) {
    std::string dir = installDirFromMaps(maps);
    if (!dir.empty()) return dir;
  }
  // canonical follows the link to the real executable and throws filesystem_error when it cannot.
  return fs::canonical(exeLink).parent_path().parent_path().string();
}

const std::string& installPath() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] { path = discoverInstallDir(); });
  return path;
}

}  // namespace velmora::agent
