#include "configure/files/collection_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/host/folder_trust.h"

namespace velmora::configure {

namespace {

// Why the folder is not safe to create in, or nothing.
std::string refusal(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || agent::isSafeToCreateIn(st)) return {};
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return folder.string() + " belongs to another account";
  return folder.string() + " can be written by other accounts and is not sticky";
}

}  // namespace

CollectionFolder createCollectionFolder(const std::filesystem::path& path, mode_t mode) {
  CollectionFolder made;
  made.fd = agent::createFolder(path, mode);
  if (made.fd) return made;
  const int error = errno;
  if (error == EPERM) made.error = refusal(agent::folderOf(path));
  made.refused = !made.error.empty();
  if (!made.refused) made.error = std::strerror(error);
  return made;
}

}  // namespace velmora::configure
