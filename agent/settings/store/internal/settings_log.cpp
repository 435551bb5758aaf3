/*
 * Rethrows the exception being handled, so a standard exception is logged with its message and any
 * other with a fixed text.
 */
#include "agent/settings/store/internal/settings_log.h"

#include <exception>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent {

void logCaughtSettingsException() {
  try {
    throw;
  } catch (const std::exception& e) {
    VH_ERROR(kSettingsTag << "an exception was caught: " << e.what());
  } catch (...) {
    VH_ERROR(kSettingsTag << "an unknown exception was caught");
  }
}

}  // namespace velmora::agent
