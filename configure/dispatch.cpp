#include "configure/dispatch.h"

#include <iostream>

namespace velmora::configure {
namespace {

// An action whose code is not part of this build yet.
int actionNotAvailable(ActionCode code) {
  std::cerr << "action " << actionOptionName(code) << " is not available in this build\n";
  return 1;
}

}  // namespace

int runAction(const ToolOptions& options) {
  switch (options.action) {
    case ActionCode::None:
      return 1;
    default:
      return actionNotAvailable(options.action);
  }
}

}  // namespace velmora::configure
