#pragma once
// Whether the machine is the Windows Subsystem for Linux (WSL), detected at most once
// per process.
#include <mutex>

#include "reporter/system/system_paths.h"

namespace velmora::agent::kelvo {

// One detection: the WSL interop entry of binfmt_misc, a "-wsl<digit>" kernel version
// or release (any letter case), or a non-empty WSL_DISTRO_NAME.
bool detectWsl(const SystemPaths& paths = {});

// The once-per-process result. Concurrent first callers wait for the one detection.
class WslDetection {
 public:
  explicit WslDetection(SystemPaths paths = {}) : paths_(std::move(paths)) {}
  // Runs the detection the first time; returns the result.
  bool detectWslOnce();
  bool wslDetected() const { return wslDetected_; }
  // True only on the first call: whether the "detected WSL environment" line is due.
  bool firstReport();

 private:
  SystemPaths paths_;
  std::once_flag once_;
  bool wslDetected_ = false;
  std::once_flag reported_;
};

// The process's detection on the real paths.
WslDetection& processWslDetection();

}  // namespace velmora::agent::kelvo
