/*
 * TempDir makes a unique directory under the system temporary directory, fills it through write
 * and deletes it with everything below when destroyed. InstallTree lays out its install, host and
 * bin folders inside one TempDir and builds a program's environment from those paths.
 */
#include "testing/temp_tree.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vhtest {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp rewrites the six trailing X characters in place, so the pattern must be a writable
  // buffer and not a temporary.
  std::string pattern = (fs::temp_directory_path() / "vhtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal leaves the files
  // behind.
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, const std::string& content, mode_t mode) const {
  const fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + target.string());
    out << content;
  }
  // This replaces every permission bit, so the file ends with exactly `mode` whatever the umask
  // is.
  fs::permissions(target, static_cast<fs::perms>(mode));
  return target;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t fileMode(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), "stat " + path.string());
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits: a regular
  // 0644 file gives 0644, not 0100644.
  return st.st_mode & 07777;
}

InstallTree::InstallTree() {
  for (const char* sub :
       {"install/etc", "install/var/cache", "install/var/log", "install/bin", "host/proc", "host/sys", "bin"}) {
    fs::create_directories(dir_ / sub);
  }
}

Environment InstallTree::environment(PathMode mode) const {
  constexpr const char* kSystemFolders = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::string path = bin().string();
  if (mode == PathMode::FakesThenSystem) path += std::string(":") + kSystemFolders;
  Environment env = scrubbedEnvironment(path);
  env["VHINSTALLPATH"] = install().string();
  env["ZKM_HOST_DIR"] = hostRoot().string();
  env["VELMORA_HOST_PROC"] = hostProc().string();
  env["VELMORA_HOST_SYS"] = hostSys().string();
  return env;
}

}  // namespace vhtest
