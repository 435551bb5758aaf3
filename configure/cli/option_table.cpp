/*
 * Holds every option of the tool as one constant row and answers the lookups that the parser and
 * the dispatch make of them. getoptTables walks the rows in this order to build the short string
 * and the long array. Moving a row therefore changes getopt's grammar and the index a long option
 * reports. Several rows may select one action, as --enablelogs and --disablelogs do, and actionRow
 * returns the first of them. A compile-time check rejects an action row that lacks a message name
 * or a handler, and every lookup is a linear scan of the table.
 */
#include "configure/cli/option_table.h"

#include "configure/cli/required_options.h"
#include "configure/diagnostics/archive/support_archive.h"
#include "configure/diagnostics/forensic/forensic_pack.h"
#include "configure/integrity/integrity_check.h"
#include "configure/logging/logging_control.h"
#include "configure/logrelay/log_relay.h"
#include "configure/migration/legacy_migration.h"
#include "configure/queries/fanotify_check.h"
#include "configure/queries/feature_check.h"
#include "configure/queries/platform_queries.h"
#include "configure/relaykey/relay_key_action.h"
#include "configure/services/product_modules.h"
#include "configure/services/restart_services.h"
#include "configure/settings/settings_commands.h"
#include "configure/transfer/http_transfer.h"
#include "configure/transfer/proxy_string.h"
#include "configure/xml/install_xml.h"

namespace velmora::configure {
namespace {

using A = ActionCode;
using O = ToolOptions;
// These short aliases keep each row on one line.
constexpr Argument kNone = Argument::None;
// A required argument may be attached or be the next word of the command line.
constexpr Argument kRequired = Argument::Required;
// With an optional argument, getopt takes a value only when it is attached, as in
// --deliverall=value; a separate next word is left as an operand.
constexpr Argument kOptional = Argument::Optional;

// See option_table.h for what each field means and how to add an action.
// One row a line, as the rows read best.
// clang-format off
constexpr OptionRow kRows[] = {
    // Short options, in the order of the short option string.
    {.shortName = 'C', .argument = kRequired, .action = A::CheckIntegrity, .store = storeText<&O::directory>, .messageName = "-C", .handler = handleCheckIntegrity},
    {.shortName = 'd', .argument = kRequired, .store = storeText<&O::postData>},
    {.shortName = 'f', .argument = kRequired, .action = A::FetchUrl, .store = storeText<&O::url>, .messageName = "-f",
     .handler = handleFetchUrl},
    {.shortName = 'g', .argument = kRequired, .action = A::GetSetting, .store = storeText<&O::settingArgument>, .messageName = "-g",
     .handler = handleGetSetting},
    {.shortName = 'h', .argument = kNone, .store = showUsage},
    {.shortName = 'I', .argument = kRequired, .store = storeText<&O::installXml>},
    {.shortName = 'H', .argument = kRequired, .store = appendText<&O::headers>},
    {.shortName = 'k', .argument = kNone, .store = storeFlag<&O::certificateCheckOff, true>},
    {.shortName = 'o', .argument = kRequired, .store = storeText<&O::outputFile>},
    {.shortName = 'p', .argument = kRequired, .action = A::PostData, .store = storeText<&O::url>, .messageName = "-p",
     .handler = handlePostData, .check = requirePostData},
    {.shortName = 'r', .argument = kRequired, .action = A::XPathRead, .store = storeText<&O::xpathArgument>, .messageName = "-r", .handler = handleXPathRead, .check = requireInstallXml},
    {.shortName = 's', .argument = kRequired, .action = A::SetSetting, .store = storeText<&O::settingArgument>, .messageName = "-s",
     .handler = handleSetSetting},
    {.shortName = 't', .argument = kRequired, .action = A::PutData, .store = storeText<&O::url>, .messageName = "-t",
     .handler = handlePutData},
    {.shortName = 'V', .argument = kNone, .store = showVersion},
    {.shortName = 'w', .argument = kRequired, .action = A::XPathWrite, .store = storeText<&O::xpathArgument>, .messageName = "-w", .handler = handleXPathWrite, .check = requireXPathAssignment},

    // Long options, in the order of the long table.
    {.longName = "stelk-directory", .argument = kRequired, .store = storeText<&O::directory>},
    {.longName = "stelk-logs", .argument = kRequired, .store = storeText<&O::legacyLogDirectory>},
    {.longName = "stelk-migrate", .argument = kNone, .action = A::StelkMigrate, .messageName = "--stelk-migrate", .handler = handleStelkMigrate},
    {.longName = "logger", .argument = kRequired, .action = A::RelayLogger, .store = storeText<&O::logFile>, .messageName = "--logger", .handler = handleRelayLogger},
    {.longName = "logger-ident", .argument = kRequired, .store = storeText<&O::loggerIdent>},
    {.longName = "logger-pid", .argument = kRequired, .store = storeLoggerPid},
    {.longName = "logger-priority", .argument = kRequired, .store = storeText<&O::loggerPriority>},
    {.longName = "proxy-server", .argument = kRequired, .store = storeText<&O::proxyServer>},
    {.longName = "proxy-user", .argument = kRequired, .store = storeText<&O::proxyUser>},
    {.longName = "proxy-password", .argument = kRequired, .store = storeProxyPassword, .hideArgument = true},
    {.longName = "proxy-string", .argument = kNone, .action = A::ProxyString, .messageName = "--proxy-string",
     .handler = handleProxyString},
    {.longName = "xml-full-path", .argument = kNone, .store = storeFlag<&O::xmlFullPath, true>},
    {.longName = "enablelogs", .argument = kOptional, .action = A::ToggleLogs, .store = storeLogsEnabled, .messageName = "--enablelogs/--disablelogs", .handler = handleToggleLogs},
    {.longName = "disablelogs", .argument = kOptional, .action = A::ToggleLogs, .store = storeLogsDisabled, .messageName = "--enablelogs/--disablelogs", .handler = handleToggleLogs},
    {.longName = "deliverall", .argument = kOptional, .action = A::DeliverAll, .store = storeArchiveMode, .messageName = "--deliverall",
     .handler = handleDeliverAll},
    {.longName = "restart", .argument = kNone, .action = A::Restart, .messageName = "--restart", .handler = handleRestart},
    {.longName = "fromFK", .argument = kNone, .store = storeFlag<&O::skipLoggingPreCheck, true>},
    {.longName = "check-feature", .argument = kRequired, .action = A::CheckFeature, .store = storeText<&O::featureName>, .messageName = "--check-feature",
     .handler = handleCheckFeature},
    {.longName = "configure-quilleth", .argument = kNone, .action = A::ConfigureRelayKey, .messageName = "--configure-quilleth", .handler = handleConfigureRelayKey},
    {.longName = "print-modules", .argument = kNone, .action = A::PrintModules, .messageName = "--print-modules", .handler = handlePrintModules},
    {.longName = "forensic-artifacts", .argument = kNone, .action = A::ForensicArtifacts, .messageName = "--forensic-artifacts",
     .handler = handleForensicArtifacts},
    {.longName = "distro-pkgmgr", .argument = kNone, .action = A::DistroPackageManager, .messageName = "--distro-pkgmgr",
     .handler = handleDistroPackageManager},
    {.longName = "distro-pkgfmt", .argument = kNone, .action = A::DistroPackageFormat, .messageName = "--distro-pkgfmt",
     .handler = handleDistroPackageFormat},
    {.longName = "cloud-platform", .argument = kNone, .action = A::CloudPlatform, .messageName = "--cloud-platform",
     .handler = handleCloudPlatform},
    {.longName = "cloud-instanceid", .argument = kNone, .action = A::CloudInstanceId, .messageName = "--cloud-instanceid",
     .handler = handleCloudInstanceId},
    {.longName = "enableeti", .argument = kNone, .action = A::NetworkMonitor, .store = storeFlag<&O::networkMonitorEnable, true>, .messageName = "--enableeti/--disableeti", .handler = handleNetworkMonitor},
    {.longName = "disableeti", .argument = kNone, .action = A::NetworkMonitor, .store = storeFlag<&O::networkMonitorEnable, false>, .messageName = "--enableeti/--disableeti", .handler = handleNetworkMonitor},
    {.longName = "check-fanotify-exec", .argument = kNone, .action = A::CheckFanotifyExec, .messageName = "--check-fanotify-exec",
     .handler = handleCheckFanotifyExec},
    {.longName = "enablefirewall", .argument = kNone, .action = A::Firewall, .store = storeFlag<&O::firewallEnable, true>, .messageName = "--enablefirewall/--disablefirewall", .handler = handleFirewall},
    {.longName = "disablefirewall", .argument = kNone, .action = A::Firewall, .store = storeFlag<&O::firewallEnable, false>, .messageName = "--enablefirewall/--disablefirewall", .handler = handleFirewall},
};
// clang-format on

// Every action row names its action and has a handler, so the dispatch never meets
// an action it cannot run.
constexpr bool everyActionRowIsComplete() {
  // This runs at compile time over the whole table, so one incomplete row fails the build rather
  // than the run.
  for (const OptionRow& row : kRows) {
    // Rows whose action is None only store a value and are skipped. An action row may leave check
    // null, which means it requires no other option.
    if (row.action != ActionCode::None && (row.messageName == nullptr || row.handler == nullptr)) return false;
  }
  return true;
}
// The assert sits beside kRows, so adding an action row without its handler stops compilation
// here.
static_assert(everyActionRowIsComplete(), "an action option without a message name or a handler");

}  // namespace

// The span views the static array, which lives for the whole program. GetoptTables keeps pointers
// into it in longRows, and shortRow returns pointers into it too.
std::span<const OptionRow> optionRows() { return kRows; }

const OptionRow* actionRow(ActionCode code) {
  // None is caught first because every store-only row carries ActionCode::None, and the scan would
  // otherwise return the first of them.
  if (code == ActionCode::None) return nullptr;
  // The scan follows table order, so ToggleLogs yields the --enablelogs row, the earlier of its
  // two rows. The test requires both rows to agree on name, handler and check, so the choice makes
  // no difference.
  for (const OptionRow& row : kRows) {
    if (row.action == code) return &row;
  }
  // This is reached for a code that no row selects; runAction then returns 1 as it does for None.
  return nullptr;
}

const char* actionOptionName(ActionCode code) {
  // For example, ActionCode::ToggleLogs gives "--enablelogs/--disablelogs" and ActionCode::Restart
  // gives "--restart".
  const OptionRow* row = actionRow(code);
  // "?" is returned for a code without a row, so a message built from the result never receives a
  // null pointer.
  return row != nullptr ? row->messageName : "?";
}

}  // namespace velmora::configure
