#include "configure/diagnostics/forensic/forensic_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "agent/host/unique_fd.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace fs = std::filesystem;
using agent::UniqueFd;

namespace {

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// What the pack copies is readable by its owner only; links are followed by the
// walk's rule, and whatever is neither file nor folder fails the copy, as does a
// target inside the source.
const CopyRules kPackCopy{.followLinks = true, .strict = true, .fileMode = 0600, .folderMode = 0700};

// Copies one regular file; returns 0 or the error number.
int copyRegularFile(const std::string& from, const std::string& to) {
  struct stat st {};
  errno = 0;
  const UniqueFd in = openSourceFile(from, st);
  if (!in) return errno == EINVAL ? ENOTSUP : (errno != 0 ? errno : EIO);
  return copyOpenedFile(in.get(), to, 0600);
}

}  // namespace

bool createDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "failed to create directory " << path << " : " << ec.message());
    return false;
  }
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "created directory: " << path);
#endif
  return true;
}

bool copyFile(const std::string& from, const std::string& to) {
  if (const int error = copyRegularFile(from, to); error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy " << from << " to " << to << " : " << errorText(error));
    return false;
  }
#ifndef __aarch64__
  VH_DEBUG(agent::kFieldkitTag << "copied: " << from << " to " << to);
#endif
  return true;
}

bool fileSize(const std::string& path, uint64_t& size) {
  std::error_code ec;
  const auto bytes = fs::file_size(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "fs::file_size failed for path: '" << path << "': " << ec.message());
    return false;
  }
  size = bytes;
  return true;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "failed to check if file '" << path << "' exists: " << ec.message());
    return false;
  }
  return exists;
}

bool copyDirectory(const std::string& from, const std::string& to) {
  if (const int error = copyEntry(from, to, kPackCopy); error != 0) {
    VH_ERROR(agent::kFieldkitTag << "failed to copy directory " << from << " to " << to << " : " << errorText(error));
    return false;
  }
  return true;
}

void deleteFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    VH_ERROR(agent::kFieldkitTag << "failed to remove file " << path << " : " << ec.message());
    return;
  }
  VH_DEBUG(agent::kFieldkitTag << "deleted file: " << path);
}

std::vector<std::string> getExistingFilesFromFile(const std::string& file) {
  std::vector<std::string> existing;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (fileExists(line)) existing.push_back(line);
  }
  return existing;
}

}  // namespace velmora::configure
