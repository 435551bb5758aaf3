#include "configure/diagnostics/archive/archive_location.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace velmora::configure {

namespace {
constexpr char kFolderPrefix[] = "varnholt_";
constexpr char kFallbackHost[] = "localhost.localdomain";
constexpr size_t kHostNameBuffer = 1024;
}  // namespace

std::string collectionFolderName(const std::string& host, int32_t seconds) {
  std::string component = host;
  std::replace(component.begin(), component.end(), '/', '_');
  return kFolderPrefix + component + "_" + std::to_string(seconds);
}

std::string archiveHostName() {
  std::array<char, kHostNameBuffer> buffer{};
  if (::gethostname(buffer.data(), buffer.size()) != 0) return kFallbackHost;
  buffer.back() = '\0';
  return buffer.data();
}

bool installDirIsRoot(const std::filesystem::path& installDir) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(installDir, error);
  return installDir.empty() || (error ? installDir : canonical) == "/";
}

}  // namespace velmora::configure
