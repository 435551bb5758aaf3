// The tool's command-line grammar: fifteen short and thirty long options, parsed in
// one pass; each option stores into its value in the order met.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "configure/proxy_password.h"
#include "configure/tool_options.h"
#include "configure/usage.h"

namespace velmora::configure {
namespace {

// getopt short-option string: a letter followed by ':' takes a required argument, so only h, k and
// V take none. H and t are accepted here though the help text does not list them.
constexpr const char* kShortOptions = "C:d:f:g:hI:H:ko:p:r:s:t:Vw:";
// The name programPath returns when argv[0] is absent or empty.
constexpr const char* kDefaultProgramName = "vhconfigure";

// Every entry has a null flag pointer and val 0. getopt_long therefore returns 0 for each one and
// stores the entry's position through its index argument, and applyLongOption then dispatches on
// the name. getopt_long also accepts any unambiguous prefix, so "--stelk-m" selects stelk-migrate
// while "--proxy-s" is ambiguous. The all-null entry ends the table.
const option longOptions[] = {
    {"stelk-directory", required_argument, nullptr, 0},
    {"stelk-logs", required_argument, nullptr, 0},
    {"stelk-migrate", no_argument, nullptr, 0},
    {"logger", required_argument, nullptr, 0},
    {"logger-ident", required_argument, nullptr, 0},
    {"logger-pid", required_argument, nullptr, 0},
    {"logger-priority", required_argument, nullptr, 0},
    {"proxy-server", required_argument, nullptr, 0},
    {"proxy-user", required_argument, nullptr, 0},
    {"proxy-password", required_argument, nullptr, 0},
    {"proxy-string", no_argument, nullptr, 0},
    {"xml-full-path", no_argument, nullptr, 0},
    {"enablelogs", optional_argument, nullptr, 0},
    {"disablelogs", optional_argument, nullptr, 0},
    {"deliverall", optional_argument, nullptr, 0},
    {"restart", no_argument, nullptr, 0},
    {"fromFK", no_argument, nullptr, 0},
    {"check-feature", required_argument, nullptr, 0},
    {"configure-quilleth", no_argument, nullptr, 0},
    {"print-modules", no_argument, nullptr, 0},
    {"forensic-artifacts", no_argument, nullptr, 0},
    {"distro-pkgmgr", no_argument, nullptr, 0},
    {"distro-pkgfmt", no_argument, nullptr, 0},
    {"cloud-platform", no_argument, nullptr, 0},
    {"cloud-instanceid", no_argument, nullptr, 0},
    {"enableeti", no_argument, nullptr, 0},
    {"disableeti", no_argument, nullptr, 0},
    {"check-fanotify-exec", no_argument, nullptr, 0},
    {"enablefirewall", no_argument, nullptr, 0},
    {"disablefirewall", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Decimal signed 32-bit, leading blanks and a sign allowed, trailing text ignored.
std::optional<int32_t> parsePid(const char* text) {
  // strtoll signals overflow only through errno, so errno is cleared first; a leftover ERANGE
  // would otherwise reject a valid number.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  // end == text means no digits were read. "2147483648" fits in long long but exceeds INT32_MAX
  // and is rejected, while "42abc" yields 42.
  if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A null value (the option given without "=") acts like an empty word: it clears logsExtended and
// leaves logsTrace as it was.
void setLoggingFlags(ToolOptions& o, bool enable, const char* value) {
  const std::string word = value != nullptr ? value : "";
  o.logsEnable = enable;
  // logsTrace is only ever set here, never cleared. So "--enablelogs=trace --enablelogs" ends with
  // logsTrace true and logsExtended false.
  if (word == "trace") {
    o.logsTrace = true;
    if (enable) o.logsExtended = true;  // disabling trace leaves extended as it was
  } else {
    // Any other word, including an unknown one, counts as no option; only the exact word
    // "extended" sets the flag.
    o.logsExtended = word == "extended";
  }
}

// Applies one long option; returns an exit status when it ends the run.
std::optional<int> applyLongOption(ToolOptions& o, const std::string& name, const char* arg) {
  // Names come from longOptions, so each matches one branch. arg is null for no_argument options
  // and for optional ones given without "=". Each option that sets action overwrites any earlier
  // action, including one set by a short option, so the last action on the command line wins.
  if (name == "stelk-directory") o.directory = arg;
  else if (name == "stelk-logs") o.legacyLogDirectory = arg;
  else if (name == "stelk-migrate") o.action = ActionCode::StelkMigrate;
  else if (name == "logger") { o.logFile = arg; o.action = ActionCode::RelayLogger; }
  else if (name == "logger-ident") o.loggerIdent = arg;
  else if (name == "logger-pid") {
    std::optional<int32_t> pid = parsePid(arg);
    if (!pid) {
      // Ends the parse with status 1 before any later option is read.
      std::cerr << "invalid PID: " << arg << '\n';
      return 1;
    }
    o.loggerPid = *pid;
  }
  else if (name == "logger-priority") o.loggerPriority = arg;
  else if (name == "proxy-server") o.proxyServer = arg;
  else if (name == "proxy-user") o.proxyUser = arg;
  else if (name == "proxy-password") {
    // A false return ends the parse with status 1; nothing is printed here.
    if (!decodeProxyPassword(arg, o.proxyPassword)) return 1;
  }
  else if (name == "proxy-string") o.action = ActionCode::ProxyString;
  else if (name == "xml-full-path") o.xmlFullPath = true;
  else if (name == "enablelogs") { setLoggingFlags(o, true, arg); o.action = ActionCode::ToggleLogs; }
  else if (name == "disablelogs") { setLoggingFlags(o, false, arg); o.action = ActionCode::ToggleLogs; }
  else if (name == "deliverall") {
    // With no value or any other word, neither flag is set. Repeating the option with "default"
    // and then "keep" leaves both flags set.
    const std::string value = arg != nullptr ? arg : "";
    if (value == "default") o.archiveDefault = true;
    else if (value == "keep") o.archiveKeep = true;
    o.action = ActionCode::DeliverAll;
  }
  else if (name == "restart") o.action = ActionCode::Restart;
  else if (name == "fromFK") o.skipLoggingPreCheck = true;
  else if (name == "check-feature") { o.featureName = arg; o.action = ActionCode::CheckFeature; }
  else if (name == "configure-quilleth") o.action = ActionCode::ConfigureRelayKey;
  else if (name == "print-modules") o.action = ActionCode::PrintModules;
  else if (name == "forensic-artifacts") o.action = ActionCode::ForensicArtifacts;
  else if (name == "distro-pkgmgr") o.action = ActionCode::DistroPackageManager;
  else if (name == "distro-pkgfmt") o.action = ActionCode::DistroPackageFormat;
  else if (name == "cloud-platform") o.action = ActionCode::CloudPlatform;
  else if (name == "cloud-instanceid") o.action = ActionCode::CloudInstanceId;
  else if (name == "enableeti") { o.networkMonitorEnable = true; o.action = ActionCode::NetworkMonitor; }
  else if (name == "disableeti") { o.networkMonitorEnable = false; o.action = ActionCode::NetworkMonitor; }
  else if (name == "check-fanotify-exec") o.action = ActionCode::CheckFanotifyExec;
  else if (name == "enablefirewall") { o.firewallEnable = true; o.action = ActionCode::Firewall; }
  else if (name == "disablefirewall") { o.firewallEnable = false; o.action = ActionCode::Firewall; }
  return std::nullopt;
}

}  // namespace

// Returns argv[0] unchanged when it is present and non-empty, so the help shows the path as the
// user typed it.
std::string programPath(int argc, char** argv) {
  // The kernel turns an empty argument vector into one empty argument: both fall back.
  return argc > 0 && argv[0] != nullptr && *argv[0] != '\0' ? argv[0] : kDefaultProgramName;
}

// exitStatus is set only by -h, -V or a failing long option. Unknown options and missing arguments
// are reported by getopt_long and skipped, so the parse continues and exitStatus stays unset.
ParsedCommandLine parseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  ToolOptions& o = parsed.options;
  // With no argument vector, the default-constructed options are returned without calling
  // getopt_long.
  if (argc <= 0) return parsed;
  optind = 0;  // full reset, so that a second parse in one process starts afresh
  // Lets getopt_long print its own message to standard error for an unknown option or a missing
  // argument.
  opterr = 1;
  for (;;) {
    // Set only when a long option matches; it is read only in case 0.
    int index = -1;
    int c = getopt_long(argc, argv, kShortOptions, longOptions, &index);
    if (c == -1) break;
    switch (c) {
      case 0:
        if (auto status = applyLongOption(o, longOptions[index].name, optarg)) {
          parsed.exitStatus = status;
          return parsed;
        }
        break;
      case 'C': o.directory = optarg; o.action = ActionCode::CheckIntegrity; break;
      case 'd': o.postData = optarg; break;
      case 'f': o.url = optarg; o.action = ActionCode::FetchUrl; break;
      case 'g': o.settingArgument = optarg; o.action = ActionCode::GetSetting; break;
      // -h and -V print and return at once, so any options after them are never read.
      case 'h':
        printUsage(std::cout, programPath(argc, argv));
        parsed.exitStatus = 0;
        return parsed;
      case 'I': o.installXml = optarg; break;
      // -H may be repeated; each value is appended in the order given.
      case 'H': o.headers.emplace_back(optarg); break;
      case 'k': o.certificateCheckOff = true; break;
      case 'o': o.outputFile = optarg; break;
      case 'p': o.url = optarg; o.action = ActionCode::PostData; break;
      case 'r': o.xpathArgument = optarg; o.action = ActionCode::XPathRead; break;
      case 's': o.settingArgument = optarg; o.action = ActionCode::SetSetting; break;
      case 't': o.url = optarg; o.action = ActionCode::PutData; break;
      case 'V':
        printVersion(std::cout);
        parsed.exitStatus = 0;
        return parsed;
      case 'w': o.xpathArgument = optarg; o.action = ActionCode::XPathWrite; break;
      default:
        break;  // the parser has reported the unknown option or missing argument
    }
  }
  return parsed;
}

}  // namespace velmora::configure
