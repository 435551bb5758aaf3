/*
 * Names and creates the folder that gathers an archive's contents and tests an install directory.
 * collectionFolderName joins "varnholt_", the host name and a seconds count; archiveHostName
 * supplies that host name. createCollectionFolder makes the folder and fixes its mode, and
 * installDirIsRoot tells whether an install directory comes down to the root.
 */
#include "configure/diagnostics/archive_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "configure/quiet_copy.h"

namespace velmora::configure {

namespace {
constexpr char kFolderPrefix[] = "varnholt_";
constexpr char kFallbackHost[] = "localhost.localdomain";
constexpr size_t kHostNameBuffer = 1024;
}  // namespace

std::string collectionFolderName(const std::string& host, int32_t seconds) {
  std::string component = host;
  // Slashes become underscores, so the host cannot add path levels: host "a/b" with 1700 seconds
  // gives "varnholt_a_b_1700".
  std::replace(component.begin(), component.end(), '/', '_');
  return kFolderPrefix + component + "_" + std::to_string(seconds);
}

std::string archiveHostName() {
  std::array<char, kHostNameBuffer> buffer{};
  if (::gethostname(buffer.data(), buffer.size()) != 0) return kFallbackHost;
  // gethostname may leave a truncated name unterminated, so the last byte is forced to end the
  // string.
  buffer.back() = '\0';
  return buffer.data();
}

bool createCollectionFolder(const std::filesystem::path& path) {
  if (!createDirectoriesQuietly(path.parent_path())) return false;
  // mkdir fails when the path already exists, so an existing folder yields false.
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  // The mode is set apart from mkdir so that the umask cannot widen or narrow it.
  return ::chmod(path.c_str(), 0750) == 0;
}

bool installDirIsRoot(const std::filesystem::path& installDir) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(installDir, error);
  // An empty path counts as root; "/usr/.." resolves to "/" and also does. When canonicalisation
  // fails, the path is compared as given.
  return installDir.empty() || (error ? installDir : canonical) == "/";
}

}  // namespace velmora::configure
