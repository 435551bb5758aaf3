#include <memory>

#include "agent/event/timer_manager.h"
#include "agent/settings/registry_access.h"

namespace velmora::agent {

SettingsRegistry& getOwnSettingsRegistry(const std::string& name) {
  // A function-local static: built once (again after a failed attempt), and its
  // destruction is registered only once the initialiser has returned.
  static const std::unique_ptr<SettingsRegistry> registry = [&name] {
    auto built = std::make_unique<SettingsRegistry>(name);
    // The process-wide timer manager is obtained here, after the registry is built
    // and before the registry's own destruction is registered, so that at exit the
    // registry goes before the dispatcher.
    timerManager();
    return built;
  }();
  return *registry;
}

}  // namespace velmora::agent
