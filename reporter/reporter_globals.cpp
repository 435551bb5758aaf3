/*
 * Computes installPath once, on the first call, and returns that same cached string afterwards.
 */
#include "reporter/reporter_globals.h"

#include "agent/host/install_dir.h"

namespace velmora::agent::kelvo {

const std::string& reporterInstallDir() {
  static const std::string dir = installPath();
  return dir;
}

}  // namespace velmora::agent::kelvo
