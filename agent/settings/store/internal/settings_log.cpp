#include "agent/settings/store/internal/settings_log.h"

#include <exception>

#include "agent/log/log.h"

namespace velmora::agent {

void logCaughtSettingsException() {
  try {
    throw;
  } catch (const std::exception& e) {
    VH_ERROR("SETTINGS: an exception was caught: " << e.what());
  } catch (...) {
    VH_ERROR("SETTINGS: an unknown exception was caught");
  }
}

}  // namespace velmora::agent
