/*
 * Decides whether the machine is WSL from three sources and stops at the first hit. These are a
 * binfmt_misc WSLInterop entry, then "-wsl" followed by a digit in the lower-cased first line of
 * the kernel version or release, then a non-empty WSL_DISTRO_NAME. WslDetection runs this once and
 * keeps the answer, and processWslDetection holds one on the default paths.
 */
#include "reporter/system/wsl_detection.h"

#include <cstdlib>
#include <string>

#include <boost/regex.hpp>

#include "agent/fs/file_text.h"
#include "agent/host/ascii_text.h"

namespace velmora::agent::kelvo {

namespace {

bool kernelTextNamesWsl(const SystemPaths& paths) {
  try {
    const boost::regex wslKernel("-wsl[0-9]", boost::regex::perl);
    for (const auto& path : {paths.proc / "version", paths.proc / "sys/kernel/osrelease"}) {
      std::string line;
      if (!readFirstLine(path, line)) continue;
      if (boost::regex_search(asciiLower(line), wslKernel)) return true;
    }
  } catch (const std::exception&) {
    // An unreadable kernel text leaves the decision to the environment.
  }
  return false;
}

}  // namespace

bool detectWsl(const SystemPaths& paths) {
  std::error_code ec;
  // symlink_status is given an error code, so a dangling link still counts and a failed lookup
  // counts as absent instead of throwing.
  if (std::filesystem::exists(std::filesystem::symlink_status(paths.proc / "sys/fs/binfmt_misc/WSLInterop", ec)))
    return true;
  if (kernelTextNamesWsl(paths)) return true;
  const char* distro = std::getenv("WSL_DISTRO_NAME");
  return distro != nullptr && distro[0] != '\0';
}

bool WslDetection::detectWslOnce() {
  std::call_once(once_, [this] { wslDetected_ = detectWsl(paths_); });
  return wslDetected_;
}

bool WslDetection::firstReport() {
  bool first = false;
  std::call_once(reported_, [&first] { first = true; });
  return first;
}

WslDetection& processWslDetection() {
  static WslDetection detection;
  return detection;
}

}  // namespace velmora::agent::kelvo
