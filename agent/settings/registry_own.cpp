#include <memory>

#include "agent/event/timer_manager.h"
#include "agent/process/exit_teardown.h"
#include "agent/settings/registry_access.h"

namespace velmora::agent {

namespace {
// The own registry, destroyed at exit; its values are left to the kernel there
// unless the build checks for leaks.
struct OwnRegistry {
  std::unique_ptr<SettingsRegistry> registry;
  ~OwnRegistry() {
    if (!kFreeAtExit && registry) registry->leaveValuesToExit();
  }
};
}  // namespace

SettingsRegistry& getOwnSettingsRegistry(const std::string& name) {
  // A function-local static: built once (again after a failed attempt), and its
  // destruction is registered only once the initialiser has returned.
  static const OwnRegistry own{[&name] {
    auto built = std::make_unique<SettingsRegistry>(name);
    // The process-wide timer manager is obtained here, after the registry is built
    // and before the registry's own destruction is registered, so that at exit the
    // registry goes before the dispatcher.
    timerManager();
    return built;
  }()};
  return *own.registry;
}

}  // namespace velmora::agent
