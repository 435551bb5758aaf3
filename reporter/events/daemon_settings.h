#pragma once
// The values the reporter reads from the main daemon's settings registry ("quorind").
#include <string>

namespace velmora::agent::kelvo {

struct DaemonScanSettings {
  std::string scanType = "light";    // /modules/antimalware/scanType, when it holds a string
  bool remoteScanEnabled = false;    // /modules/remoteScan/enabled, when it holds a boolean
  bool remoteScanAvailable = false;  // /modules/remoteScan/available, when it holds a boolean
};

// Reads the three values from the registry "quorind". Throws std::runtime_error when
// the registry cannot be read.
DaemonScanSettings readDaemonScanSettings();

}  // namespace velmora::agent::kelvo
