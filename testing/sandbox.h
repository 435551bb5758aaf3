#pragma once
// Runs a program where it may write anywhere, fixed paths at the root included,
// without touching the machine: a private mount namespace over a throwaway overlay
// of "/" whose upper layer lies in a temporary directory, with /proc and /dev bound
// in and fixture files bound over fixed paths. Afterwards the upper layer shows what
// the program wrote. Needs root (or the right to mount); a test that cannot have a
// sandbox skips:
//   if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
// Only the root file system is overlaid: folders of other mounts (a tmpfs /tmp, for
// one) appear empty inside unless bound.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace vhtest {

struct SandboxRun {
  RunResult result;
  // Set when the sandbox itself could not be made (mounting refused, a bind source
  // missing): the failed step with the system's error text. The program did not run.
  std::optional<std::string> refused;
};

class Sandbox {
 public:
  Sandbox();

  // Binds a host file or folder over the fixed absolute path for every later run.
  // Reads and in-place writes reach the host file; a rename over it fails (EBUSY).
  void bind(const std::filesystem::path& hostPath, const std::filesystem::path& fixedPath);
  // Puts a file at the fixed path into the throwaway layer before the runs: the
  // program sees it as an ordinary file it may replace, rename or remove.
  void place(const std::filesystem::path& fixedPath, const std::string& content, mode_t mode = 0644) const;

  // Runs argv (argv[0] a host path) as RunOptions say; the working folder is kept.
  SandboxRun run(const std::vector<std::string>& argv, const RunOptions& options) const;

  // What the runs left at a fixed path: its content, or nothing when it was not
  // written, placed or replaced there.
  std::optional<std::string> written(const std::filesystem::path& fixedPath) const;
  // Whether the runs removed what the lower layer holds at the fixed path.
  bool removed(const std::filesystem::path& fixedPath) const;
  // The fixed paths of every file and symbolic link the runs and place() left in the
  // throwaway layer (mount points of bind() left out), sorted.
  std::vector<std::string> writtenFiles() const;
  const std::filesystem::path& upper() const { return upper_; }

  // Why no sandbox can be made here (tried once per process), or nothing.
  static std::optional<std::string> unavailable();

 private:
  TempDir dir_;
  std::filesystem::path upper_, work_, root_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> binds_;
  std::vector<std::filesystem::path> mountPoints_;
};

}  // namespace vhtest
