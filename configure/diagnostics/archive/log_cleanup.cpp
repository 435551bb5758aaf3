#include "configure/diagnostics/archive/log_cleanup.h"

#include <system_error>
#include <vector>

namespace velmora::configure {
namespace fs = std::filesystem;

namespace {
bool holds(const fs::path& folder, const fs::path& inner) {
  auto f = folder.begin(), i = inner.begin();
  for (; f != folder.end() && !f->empty(); ++f, ++i)
    if (i == inner.end() || *f != *i) return false;
  return true;
}
}  // namespace

std::optional<std::string> unsafeLogTree(const fs::path& tree, const fs::path& installDir) {
  std::error_code error;
  if (!fs::exists(tree, error)) return std::nullopt;
  const fs::path target = fs::canonical(tree, error);
  if (error) return std::nullopt;
  const fs::path install = fs::weakly_canonical(installDir, error);
  if (target == "/" || (!error && holds(target, install)))
    return tree.string() + " is " + target.string() + ", which holds the installation";
  // A tree from outside (/VHLogging) that leads into the installation would copy and
  // empty the product's own folders, its var/tmp with the new archive among them.
  const fs::path from = fs::weakly_canonical(tree.parent_path(), error);
  if (!error && holds(install, target) && !holds(install, from))
    return tree.string() + " is " + target.string() + ", which is inside the installation";
  return std::nullopt;
}

void deleteLogTree(const fs::path& tree) {
  std::error_code error;
  if (fs::is_symlink(tree, error)) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(tree, error), end; !error && it != end; it.increment(error))
      entries.push_back(it->path());
    for (const fs::path& entry : entries) fs::remove_all(entry, error);
    return;
  }
  fs::remove_all(tree, error);
}

}  // namespace velmora::configure
