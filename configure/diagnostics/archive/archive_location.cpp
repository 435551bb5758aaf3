/*
 * Builds the collection folder's name and tells whether an installation directory resolves to the
 * root.
 */
#include "configure/diagnostics/archive/archive_location.h"

#include <algorithm>
#include <system_error>

namespace velmora::configure {

namespace {
constexpr char kFolderPrefix[] = "varnholt_";
}  // namespace

std::string collectionFolderName(const std::string& host, int32_t seconds) {
  std::string component = host;
  std::replace(component.begin(), component.end(), '/', '_');
  return kFolderPrefix + component + "_" + std::to_string(seconds);
}

bool installDirIsRoot(const std::filesystem::path& installDir) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(installDir, error);
  // An empty path counts as root. If weakly_canonical fails, the path is compared as given, so a
  // literal "/" still matches.
  return installDir.empty() || (error ? installDir : canonical) == "/";
}

}  // namespace velmora::configure
