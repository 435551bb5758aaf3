/*
 * Maps the parsed action code to its handler and returns that handler's exit value.
 */
#include "configure/dispatch.h"

#include <iostream>

#include "configure/integrity_check.h"
#include "configure/legacy_migration.h"
#include "configure/log_relay.h"
#include "configure/settings_commands.h"
#include "configure/xml_actions.h"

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
    // When no action is chosen, the exit value is 1 and no message is printed.
    case ActionCode::None:
      return 1;
    case ActionCode::XPathRead:
      return handleXPathRead(options);
    case ActionCode::XPathWrite:
      return handleXPathWrite(options);
    // A missing setting argument is passed on as an empty string.
    case ActionCode::GetSetting:
      return printSetting(options.settingArgument.value_or(""));
    case ActionCode::SetSetting:
      return setSettingArgument(options.settingArgument.value_or(""));
    case ActionCode::CheckIntegrity:
      return handleCheckIntegrity(options);
    case ActionCode::RelayLogger:
      return handleRelayLogger(options);
    case ActionCode::StelkMigrate:
      return handleStelkMigrate(options);
    // Any code without a case here prints its option name to standard error and returns 1.
    default:
      return actionNotAvailable(options.action);
  }
}

}  // namespace velmora::configure
