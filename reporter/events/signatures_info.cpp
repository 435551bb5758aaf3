#include "reporter/events/signatures_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/config/json_pick.h"
#include "agent/config/saturating_truncate.h"
#include "agent/fs/file_text.h"
#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/host/install_dir.h"

namespace velmora::agent::kelvo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kUpdateFileName = "update.jso";

// The low 32 bits of an integer; a floating-point value truncated toward zero first;
// a boolean as 0 or 1.
uint32_t timestampOf(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<uint32_t>(value.get<int64_t>());
  return static_cast<uint32_t>(saturatingTruncate<int64_t>(value.get<double>()));
}

// Only the two members are kept of a file another account may have written; one past
// the scan's bounds is damaged, as a file that is no JSON is.
void addModule(json& out, const std::string& module, const fs::path& updateFile, std::string_view text) {
  std::vector<std::optional<json>> picked;
  try {
    picked = pickJsonValues(text, {"/version", "/timestamp"});
  } catch (const JsonOverBound& e) {
    throw std::runtime_error("update file \"" + updateFile.string() + "\" has " + e.what());
  }
  const std::optional<json>& version = picked[0];
  const std::optional<json>& timestamp = picked[1];
  if (!version || !version->is_string()) {
    throw std::runtime_error("update file \"" + updateFile.string() + "\" has no version text");
  }
  if (!timestamp || !(timestamp->is_number() || timestamp->is_boolean())) {
    throw std::runtime_error("update file \"" + updateFile.string() + "\" has no numeric timestamp");
  }
  const std::string versionText = version->get<std::string>();
  if (versionText.empty()) return;
  // The member is the folder's name as it is, never read as a pointer or an index.
  out[module] = json{{"version", versionText}, {"timestamp", timestampOf(*timestamp)}};
}

}  // namespace

fs::path defaultModulesDir() { return fs::path(installPath()) / "var/lib/modules"; }

void getSignaturesInfo(json& out, const fs::path& modulesDir) {
  out = json::object();
  // The modules folder and each module's are reached by the walk's rule and held: the
  // listing is read as a stream from the folder's descriptor, and each update file is
  // named below the module folder's descriptor, so a module folder swapped for a link
  // once looked at leads nowhere else.
  const UniqueFd modules = openFolder(modulesDir);
  if (!modules) return;
  FolderNames names(modules.get());
  for (std::string name; names.next(name);) {
    const fs::path updateFile = modulesDir / name / kUpdateFileName;
    if (updateFile.native().size() >= PATH_MAX) continue;
    WalkedEntry entry;
    if (!entryInFolder(modules.get(), name, entry)) continue;
    const UniqueFd module = openWalkedEntry(entry, O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (!module || ::fstatat(module.get(), kUpdateFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Read only as a regular file: a FIFO in its place would hang the reporter.
    std::string text;
    const fs::path held = "/proc/self/fd/" + std::to_string(module.get()) + "/" + kUpdateFileName;
    if (!readBoundedFile(held, text)) {
      // Larger than any update file can be: damaged, as one that is no JSON is.
      if (errno == EFBIG) {
        throw std::runtime_error("update file \"" + updateFile.string() + "\" is larger than " +
                                 std::to_string(kMaxConfigFileSize) + " bytes");
      }
      continue;
    }
    addModule(out, name, updateFile, text);
  }
}

}  // namespace velmora::agent::kelvo
