#include "reporter/daemon_settings.h"

#include <stdexcept>

namespace velmora::agent::kelvo {

// The settings registry is not part of this build yet, so every read fails and the
// events that need these values are not built.
DaemonScanSettings readDaemonScanSettings() { throw std::runtime_error("settings registry not available"); }

}  // namespace velmora::agent::kelvo
