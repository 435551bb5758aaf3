#pragma once
// The editors of the logging control: each brings one component's configuration
// file into the enabled or disabled logging state. The daemon configuration's
// editors throw when it cannot be loaded. Every editor reports a failed write on err,
// leaves the file as it was and returns false (true when the file is edited or,
// missing, not in its format or damaged, left alone).
#include <filesystem>
#include <iosfwd>
#include <string>

namespace velmora::configure {

// <install>/etc/quorind.json: "/log/rotateSize" and "/log/rotateCount".
bool setLogRotation(bool enable, const std::string& installDir, std::ostream& err);
// <install>/etc/quorind.json: "/log/level" and the "audit" module's "/ipc/logLevel":
// "trace" (enable and trace), "debug" (one of them) or "info" (neither).
bool setDaemonLogLevel(bool enable, bool trace, const std::string& installDir, std::ostream& err);
// <install>/etc/stelkng/stelkng.jso: "level" of "log", "trace" or "info". A document
// nested deeper than the configuration loader reads is refused.
bool setAgentLogLevel(bool enable, const std::string& installDir, std::ostream& err);
// <install>/etc/logsettings.xml: the first "<level>...</level>" span.
bool setLogSettingsLevel(bool enable, const std::string& installDir, std::ostream& err);
// <install>/etc/trelvik-logger-cl.xml: the "value" of each "category" and "root"
// element's first "priority".
bool setLoggerCategories(bool enable, const std::string& installDir, std::ostream& err);
// qzr.ini in <install>/var/lib/modules/qzr/base and .../qzr_*: written from the
// template (and <install>/var/log/events created) or deleted.
bool setQzrLogging(bool enable, const std::string& installDir, std::ostream& err);
// "<root>/sdk_log.ini": "*=2" or deleted.
bool writeSdkLogIni(bool enable, const std::filesystem::path& rootDir, std::ostream& err);
// The "LogFile" line of the cloud client's ini file: set to the log path or removed.
bool setCloudClientLogFile(bool enable, const std::filesystem::path& iniPath, const std::string& logPath,
                           std::ostream& err);

// Throws when <install>/etc/stelkng/stelkng.jso is JSON nested deeper than the
// configuration loader reads (its indented rewrite grows with the square of its depth).
void checkAgentConfigDepth(const std::string& installDir);

// The qzr.ini text for an installation directory.
std::string qzrIniText(const std::string& installDir);

}  // namespace velmora::configure
