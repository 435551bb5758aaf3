/*
 * Runs programs in a throwaway overlay of "/" and reads back what they changed. The constructor
 * makes the upper, work and root folders inside one temporary directory; bind() and place()
 * prepare the upper layer and record binds before any run. run() hands all of it to the helper
 * program, which mounts and enters the overlay. written(), removed() and writtenFiles() then read
 * the upper layer directly, and unavailable() probes once whether the helper can build a sandbox
 * here.
 */
#include "testing/sandbox.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace vhtest {
namespace fs = std::filesystem;
namespace {

std::string helperProgram() { return std::string(VH_BINARY_DIR) + "/testlib/vh_sandbox_exec"; }

// Fixed paths are read as seen from the sandbox's root, so a relative one is refused; normalizing
// turns "/etc/./x" into "/etc/x", which keeps the mountPoints_ comparison in writtenFiles() exact.
fs::path checkedFixed(const fs::path& fixedPath) {
  if (!fixedPath.is_absolute()) throw std::invalid_argument("sandbox path is not absolute: " + fixedPath.string());
  return fixedPath.lexically_normal();
}

// An overlay whiteout: the lower layer's entry was removed.
bool isWhiteout(const fs::path& path) {
  struct stat st {};
  // The upper layer holds a character device numbered 0,0 where the lower entry was removed; lstat
  // looks at that entry itself rather than at whatever a link points to.
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0);
}

}  // namespace

// dir_ is declared before the three paths, so the temporary directory exists when they are built
// from it.
Sandbox::Sandbox() : upper_(dir_ / "upper"), work_(dir_ / "work"), root_(dir_ / "root") {
  for (const auto& d : {upper_, work_, root_}) fs::create_directories(d);
}

void Sandbox::bind(const fs::path& hostPath, const fs::path& fixedPath) {
  const fs::path fixed = checkedFixed(fixedPath);
  // A mount point missing below "/" is made in the upper layer, as the kind of the source.
  if (!fs::exists(fs::symlink_status(fixed))) {
    const fs::path point = upper_ / fixed.relative_path();
    fs::create_directories(point.parent_path());
    if (fs::is_directory(hostPath))
      fs::create_directory(point);
    else
      std::ofstream(point).flush();
    // Recorded so that writtenFiles() leaves out the empty file or folder made only to mount over.
    mountPoints_.push_back(fixed);
  }
  // Made absolute here because the helper runs in options.workingDir, where a relative host path
  // would point elsewhere.
  binds_.emplace_back(fs::absolute(hostPath), fixed);
}

void Sandbox::place(const fs::path& fixedPath, const std::string& content, mode_t mode) const {
  const fs::path target = upper_ / checkedFixed(fixedPath).relative_path();
  fs::create_directories(target.parent_path());
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!(out << content)) throw std::runtime_error("cannot write " + target.string());
  }
  // Set afterwards so the mode does not depend on the umask that applied when the file was
  // created.
  fs::permissions(target, static_cast<fs::perms>(mode));
}

SandboxRun Sandbox::run(const std::vector<std::string>& argv, const RunOptions& options) const {
  const fs::path errorFile = dir_ / "setup-error";
  // Removed first so that a reason left by an earlier run is not taken for this one's; the helper
  // writes it only when a set-up step fails.
  fs::remove(errorFile);
  std::vector<std::string> helperArgv = {helperProgram(), errorFile.string(), upper_.string(), work_.string(),
                                         root_.string()};
  for (const auto& [host, fixed] : binds_) {
    helperArgv.push_back(host.string());
    helperArgv.push_back(fixed.string());
  }
  helperArgv.emplace_back("--");
  helperArgv.insert(helperArgv.end(), argv.begin(), argv.end());
  // The helper executes whatever stands first after "--", so options.program takes argv[0]'s place
  // there while the helper itself is spawned by its own path. With no binds and argv
  // {"/bin/sh","-c","x"}, helperArgv has 5 + 1 + 3 = 9 entries, and 9 - 3 = 6 is argv[0]'s index.
  if (!options.program.empty()) helperArgv[helperArgv.size() - argv.size()] = options.program;
  RunOptions helperOptions = options;
  helperOptions.program.clear();

  SandboxRun outcome;
  outcome.result = vhtest::run(helperArgv, helperOptions);
  if (fs::exists(errorFile)) {
    // The helper ends its text with a newline, which is trimmed.
    std::string reason = readFile(errorFile);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    outcome.refused = reason;
  }
  return outcome;
}

std::optional<std::string> Sandbox::written(const fs::path& fixedPath) const {
  const fs::path path = upper_ / checkedFixed(fixedPath).relative_path();
  // symlink_status keeps a link in the upper layer from being followed to a host file; a folder, a
  // whiteout or nothing gives nullopt.
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
  return readFile(path);
}

bool Sandbox::removed(const fs::path& fixedPath) const {
  return isWhiteout(upper_ / checkedFixed(fixedPath).relative_path());
}

std::vector<std::string> Sandbox::writtenFiles() const {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(upper_)) {
    // Folders are skipped: a file written at /etc/a/f shows only as that path.
    const auto type = entry.symlink_status().type();
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    const fs::path fixed = "/" / entry.path().lexically_relative(upper_);
    if (std::find(mountPoints_.begin(), mountPoints_.end(), fixed) != mountPoints_.end()) continue;
    files.push_back(fixed.string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::string> Sandbox::unavailable() {
  static std::once_flag once;
  static std::optional<std::string> reason;
  // call_once runs the probe once per process even when tests call this from several threads;
  // every later call returns the same reason.
  std::call_once(once, [] {
    if (!fs::exists(helperProgram())) {
      reason = "no sandbox helper at " + helperProgram();
      return;
    }
    Sandbox probe;
    RunOptions options;
    options.env = scrubbedEnvironment("/usr/bin:/bin");
    options.timeoutSeconds = 30;
    // /bin/true itself exits 0, so a refusal or any other exit code is put down to the sandbox.
    const SandboxRun outcome = probe.run({"/bin/true"}, options);
    if (outcome.refused)
      reason = "no sandbox here: " + *outcome.refused;
    else if (outcome.result.exitCode != 0)
      reason = "no sandbox here: the probe ended with " + std::to_string(outcome.result.exitCode);
  });
  return reason;
}

}  // namespace vhtest
