#include "configure/migration/legacy_migration.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <ostream>

#include "agent/fs/path_walk.h"
#include "agent/host/install_dir.h"
#include "platform/stelkmigration/stelk_migration.h"

namespace velmora::configure {
namespace {

struct LibraryClose {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryClose>;

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "";
}

}  // namespace

const std::vector<std::string>& migrationLibraryCandidates() {
  static const std::vector<std::string> candidates = {agent::installPath() + "/lib/" STELK_MIGRATION_LIBRARY,
                                                      STELK_MIGRATION_LIBRARY};
  return candidates;
}

int runMigration(const std::optional<std::string>& directory, const std::optional<std::string>& logs,
                 std::ostream& err) {
  if (!directory) {
    err << "option --stelk-directory is required\n";
    return 1;
  }
  if (!logs) {
    err << "option --stelk-logs is required\n";
    return 1;
  }
  Library library;
  // The installation's own library, when it is there and fails to load, says what is
  // wrong with the installation: its error is the one reported, not the fallback's.
  std::string error;
  std::string installedError;
  for (const std::string& candidate : migrationLibraryCandidates()) {
    // A path is loaded only when it and every folder on its resolved way are root's or
    // the effective user's alone; otherwise it counts as missing. A bare name is left
    // to the loader's own search of the system's folders.
    std::string loadPath = candidate;
    if (candidate.find('/') != std::string::npos) {
      std::filesystem::path resolved;
      std::string why;
      if (!agent::isWhollyTrustedFile(candidate, resolved, why)) {
        error = candidate + ": " + why;
        continue;
      }
      loadPath = resolved.string();
    }
    library.reset(dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (library) break;
    error = loaderError();
    if (installedError.empty() && candidate.find('/') != std::string::npos) installedError = error;
  }
  if (!library) {
    err << "dlopen() has failed: " << (installedError.empty() ? error : installedError) << '\n';
    return 1;
  }
  dlerror();
  auto entry = reinterpret_cast<StelkMigrateEntry>(dlsym(library.get(), STELK_MIGRATE_ENTRY));
  if (entry == nullptr) {
    err << "dlsym() has failed: " << loaderError() << '\n';
    return 1;
  }
  const bool migrated = entry(directory->c_str(), logs->c_str()) == 0;
  err << (migrated ? "migration: success\n" : "migration: failed\n");
  return migrated ? 0 : 1;
}

int handleStelkMigrate(const ToolOptions& options, const ToolStreams& streams) {
  return runMigration(options.directory, options.legacyLogDirectory, streams.err);
}

}  // namespace velmora::configure
