#include "configure/logging/logging_control.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/config/config.h"
#include "agent/config/json_pick.h"
#include "agent/fs/path_walk.h"
#include "configure/files/component_file.h"
#include "configure/logging/logging_editors.h"
#include "configure/servicectl/service_control.h"

namespace velmora::configure {
namespace fs = std::filesystem;
namespace {

// Which component files show debug logging now.
struct LoggingIndicators {
  bool level = false, logsettings = false, sdk = false, cloud = false, qzr = false, agent = false;
  bool levelReadable = false;
  bool levelIsTrace = false;
};

// Whether the component file is there: its folders walked by the resolver's rule, a
// link at its name followed only by that rule (one another account planted in a
// module folder it owns shows nothing).
bool fileExists(const fs::path& path) { return static_cast<bool>(agent::openEntry(path, O_PATH)); }

bool cloudLogFileActive(const fs::path& ini) {
  const std::optional<std::string> text = readComponentFile(ini);
  // One that cannot be opened may be logging; a damaged one names no log file.
  if (!text) return errno != EFBIG;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("LogFile") != std::string::npos && line.find('#') == std::string::npos) return true;
  }
  return false;
}

bool agentLevelIsTrace(const fs::path& jso) {
  using nlohmann::json;
  const std::optional<std::string> text = readComponentFile(jso);
  if (!text) return false;
  std::vector<std::optional<json>> picked;
  try {
    picked = agent::pickJsonValues(*text, {"/log/level"});
  } catch (const std::exception&) {
    return false;  // damaged: no level
  }
  const std::optional<json>& level = picked[0];
  return level && level->is_string() && level->get<std::string>() == "trace";
}

LoggingIndicators readIndicators(const LoggingFlags& flags, const ControlHost& host) {
  const fs::path install = host.installDir;
  LoggingIndicators now;
  const auto config = agent::createConfig(host.daemonConfigPath());
  std::string level;
  now.levelReadable = config->get("/log/level", level);
  now.levelIsTrace = level == "trace";
  if (!now.levelReadable)
    now.level = true;
  else if (flags.enable && flags.trace)
    now.level = now.levelIsTrace;
  else
    now.level = now.levelIsTrace || level == "debug";
  const std::optional<std::string> settings = readComponentFile(install / "etc/logsettings.xml");
  now.logsettings = settings && settings->find("<level>trace</level>") != std::string::npos;
  now.sdk = fileExists(host.rootDir / "sdk_log.ini");
  now.cloud = cloudLogFileActive(install / "etc/qorva.ini");
  now.qzr = fileExists(install / "var/lib/modules/qzr/base/qzr.ini");
  now.agent = agentLevelIsTrace(install / "etc/stelkng/stelkng.jso");
  return now;
}

// Throws, before the service is stopped, for a JSON file that the edits of the state
// would rewrite and that cannot be loaded or is nested too deep for its rewrite.
void checkJsonFiles(const LoggingFlags& flags, const ControlHost& host) {
  // Which files setLogging edits for the state.
  const bool daemon = flags.enable || flags.trace || !flags.extended;
  const bool agentLevel = flags.enable || (!flags.trace && !flags.extended);
  if (daemon) agent::createConfig(host.daemonConfigPath());
  if (agentLevel) checkAgentConfigDepth(host.installDir);
}

}  // namespace

bool loggingNeedsChange(const LoggingFlags& flags, const ControlHost& host) {
  const LoggingIndicators i = readIndicators(flags, host);
  if (!flags.enable && flags.trace && i.levelReadable) return i.levelIsTrace;
  if (flags.enable && !flags.extended) return !(i.level && i.logsettings && i.agent);
  if (flags.enable) return !(i.level && i.logsettings && i.sdk && i.cloud && i.qzr && i.agent);
  if (!flags.extended) return i.level || i.logsettings || i.sdk || i.cloud || i.qzr || i.agent;
  return i.sdk || i.cloud || i.qzr;
}

bool setLogging(const LoggingFlags& flags, std::ostream& err, const ControlHost& host) {
  const std::string& install = host.installDir;
  bool done = true;
  const auto edit = [&done](bool edited) { done = edited && done; };
  const auto cloudClient = [&](bool enable) {
    edit(setCloudClientLogFile(enable, fs::path(install) / "etc/qorva.ini", install + "/var/log/qorva.log", err));
  };
  // Every editor runs, whatever an earlier one did.
  const auto levels = [&](bool enable) {
    edit(setLogRotation(enable, install, err));
    edit(setDaemonLogLevel(enable, flags.trace && enable, install, err));
    edit(setAgentLogLevel(enable, install, err));
    edit(setLogSettingsLevel(enable, install, err));
    edit(setLoggerCategories(enable, install, err));
  };
  if (flags.enable) {
    levels(true);
    if (flags.extended) {
      edit(setQzrLogging(true, install, err));
      edit(writeSdkLogIni(true, host.rootDir, err));
      cloudClient(true);
    }
  } else if (flags.trace) {
    edit(setDaemonLogLevel(false, true, install, err));
  } else {
    edit(setQzrLogging(false, install, err));
    edit(writeSdkLogIni(false, host.rootDir, err));
    cloudClient(false);
    if (!flags.extended) levels(false);
  }
  return done;
}

int toggleLogging(const LoggingFlags& flags, bool skipPreCheck, const ToolStreams& streams, const ControlHost& host) {
  std::ostream& err = streams.err;
  if (!skipPreCheck && !loggingNeedsChange(flags, host)) {
    err << "logging is already " << (flags.enable ? "enabled" : "disabled") << '\n';
    return 0;
  }
  checkJsonFiles(flags, host);
  ServiceStop stop(streams, host.searchPath);
  if (stop.stopStatus() != 0) {
    err << "failed to stop services\n";
    return stop.stopStatus();
  }
  const bool edited = setLogging(flags, err, host);  // a throw starts the service first, in ServiceStop's destructor
  if (const int status = stop.start(); status != 0) {
    err << "failed to start services\n";
    return status;
  }
  return edited ? 0 : 1;
}

int handleToggleLogs(const ToolOptions& options, const ToolStreams& streams) {
  return toggleLogging({options.logsEnable, options.logsExtended, options.logsTrace}, options.skipLoggingPreCheck,
                       streams);
}

}  // namespace velmora::configure
