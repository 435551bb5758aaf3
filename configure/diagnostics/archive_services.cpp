#include <iostream>

#include "configure/diagnostics/support_archive.h"

namespace velmora::configure {

// Stand-in until the product's service and logging control join this build: the
// service is never reported stopped, so nothing is deleted or switched off.
ArchiveServices productArchiveServices() {
  const auto unavailable = [] {
    std::cerr << "service control is not available in this build\n";
    return kArchiveFailure;
  };
  return {unavailable, unavailable, [] { return false; }, [] {}};
}

}  // namespace velmora::configure
