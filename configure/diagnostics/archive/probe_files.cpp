/*
 * Reads head and tail byte counts and an indexed list of paths from the daemon settings store,
 * then copies each listed file into a folder. A file longer than head plus tail bytes is cut to
 * its first head bytes, a marker and its last tail bytes. collectProbeFiles calls copyProbeFile
 * once per index, and the copy reads the size again after the head, so the tail comes from the
 * file as it is then.
 */
#include "configure/diagnostics/archive/probe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/fs/file_text.h"
#include "agent/fs/unique_fd.h"
#include "agent/settings/daemon_store.h"
#include "agent/settings/registry_access.h"
#include "configure/files/fd_copy.h"

namespace velmora::configure {
namespace {

constexpr char kFilesKey[] = "/modules/edr/fieldkitFiles";
constexpr char kHeadKey[] = "/modules/edr/fieldkitHead";
constexpr char kTailKey[] = "/modules/edr/fieldkitTail";
constexpr char kCutMarker[] = "\n...\n";
constexpr size_t kBufferSize = 64 * 1024;

// A stored byte count; an absent or negative one counts as the default.
uint64_t byteCount(const agent::SettingsRegistryRead& registry, const char* key) {
  int64_t value = 0;
  // A stored -5, or no entry at all, becomes kDefaultProbeBytes (8 MiB).
  if (!registry.getNumber(key, value) || value < 0) value = kDefaultProbeBytes;
  return static_cast<uint64_t>(value);
}

}  // namespace

bool copyProbeFile(const std::filesystem::path& source, const std::filesystem::path& destination, uint64_t head,
                   uint64_t tail) {
  const agent::UniqueFd in = agent::openRegularFile(source);
  if (!in) return false;
  struct stat status {};
  agent::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  std::vector<char> buffer(kBufferSize);
  const FdCopyResult first = copyFdRange(in.get(), out.get(), buffer, head);
  // Fewer than head bytes copied means the source ended inside the head, so the destination
  // already holds the whole file.
  if (!first.ok || first.copied < head) return true;
  // The size from the open descriptor, as read now: the file may have grown.
  if (::fstat(in.get(), &status) != 0 || static_cast<uint64_t>(status.st_size) <= head) return true;
  const auto size = static_cast<uint64_t>(status.st_size);
  if (head + tail < size && ::write(out.get(), kCutMarker, sizeof kCutMarker - 1) != sizeof kCutMarker - 1) return true;
  // With head = tail = 8 MiB, a 20 MiB file gets the marker and its last 8 MiB. A 10 MiB file gets
  // no marker and last = 2 MiB, which starts right where the head ended, so the copy is whole.
  const uint64_t last = std::min(tail, size - head);
  if (::lseek(in.get(), -static_cast<off_t>(last), SEEK_END) < 0) return true;
  copyFdRange(in.get(), out.get(), buffer, last);
  return true;
}

void collectProbeFiles(const std::filesystem::path& folder) {
  const agent::SettingsRegistryRead& registry = agent::getSettingsRegistry(agent::kDaemonStoreName);
  const uint64_t head = byteCount(registry, kHeadKey);
  const uint64_t tail = byteCount(registry, kTailKey);
  std::string path;
  for (size_t i = 0; registry.getString(std::string(kFilesKey) + "/" + std::to_string(i), path); ++i)
    copyProbeFile(path, folder / (std::to_string(i) + "_" + std::filesystem::path(path).filename().string()), head,
                  tail);
}

}  // namespace velmora::configure
