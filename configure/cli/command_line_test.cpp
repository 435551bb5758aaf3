/*
 * Tests parseCommandLine through an argument vector built like the one the kernel passes.
 * Parameterised cases check the stored option values and the chosen action. Table tests cover
 * every action option's code, the logging flag rules, the options that end the run with output and
 * a status, the overwriting of the password in the argument vector, and the program path fallback.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/crypto/encoders.h"
#include "configure/cli/command_line.h"
#include "configure/cli/usage.h"
#include "testing/string_streams.h"

namespace velmora::configure {
namespace {

// args is taken by value, so its strings own the argument text for the whole call. argv points
// into them and must be writable, because parsing may overwrite a secret argument; it ends with
// the null entry that getopt expects.
ParsedCommandLine parse(std::vector<std::string> args, const ToolStreams& streams) {
  args.insert(args.begin(), "vhconfigure");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(args.size()), argv.data(), streams);
}

// For cases that check only the options, whatever is written to the streams is discarded.
ParsedCommandLine parse(std::vector<std::string> args) {
  vhtest::StringStreams streams;
  return parse(std::move(args), streams);
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  ActionCode action;
  std::function<void(const ToolOptions&)> check;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<OptionCase> {};

// A stored-value case must neither print to err nor end the run.
TEST_P(CommandLine, StoresValuesAndChoosesTheAction) {
  const OptionCase& c = GetParam();
  vhtest::StringStreams streams;
  ParsedCommandLine parsed = parse(c.args, streams);
  // This stays empty even in the unknown option cases, because getopt reports those on the
  // process's standard error, not on these streams.
  EXPECT_EQ(streams.errText(), "");
  EXPECT_FALSE(parsed.exitStatus);
  EXPECT_EQ(parsed.options.action, c.action);
  if (c.check) c.check(parsed.options);
}

// Shared options hold one value, the last one given. Stray arguments, unknown options and a
// missing argument are ignored without ending the run. --logger both sets the log file and selects
// an action that a later action option replaces.
const OptionCase kOptionCases[] = {
    {"last_action_wins_shared_setting",
     {"-g", "/a", "-s", "/b=1"},
     ActionCode::SetSetting,
     [](const ToolOptions& o) { EXPECT_EQ(o.settingArgument, "/b=1"); }},
    {"directory_shared",
     {"-C", "/x", "--stelk-directory", "/y"},
     ActionCode::CheckIntegrity,
     [](const ToolOptions& o) { EXPECT_EQ(o.directory, "/y"); }},
    {"url_shared",
     {"-f", "http://a", "-t", "http://b"},
     ActionCode::PutData,
     [](const ToolOptions& o) { EXPECT_EQ(o.url, "http://b"); }},
    {"headers_append",
     {"-H", "A: 1", "-H", "B: 2", "-p", "u", "-d", "x"},
     ActionCode::PostData,
     [](const ToolOptions& o) {
       // -H appends in order, while -d and -p each hold one value; -p is what selects PostData.
       EXPECT_EQ(o.headers, (std::vector<std::string>{"A: 1", "B: 2"}));
       EXPECT_EQ(o.postData, "x");
     }},
    {"stray_argument_ignored",
     {"-g", "/a", "extra"},
     ActionCode::GetSetting,
     [](const ToolOptions& o) { EXPECT_EQ(o.settingArgument, "/a"); }},
    {"unknown_option_ignored", {"--bogus", "-x", "-g", "/a"}, ActionCode::GetSetting, nullptr},
    {"missing_argument_ignored", {"-g"}, ActionCode::None, nullptr},
    {"logger_is_an_action_and_the_file",
     {"--logger", "/tmp/x", "-g", "/a"},
     ActionCode::GetSetting,
     [](const ToolOptions& o) { EXPECT_EQ(o.logFile, "/tmp/x"); }},
    {"logger_alone", {"--logger", "/tmp/x"}, ActionCode::RelayLogger, nullptr},
    {"pid_with_trailing_text",
     {"--logger-pid", "12abc", "-g", "/a"},
     ActionCode::GetSetting,
     [](const ToolOptions& o) { EXPECT_EQ(o.loggerPid, 12); }},
    {"pid_signed_with_blanks",
     {"--logger-pid", "  -42", "-g", "/a"},
     ActionCode::GetSetting,
     [](const ToolOptions& o) { EXPECT_EQ(o.loggerPid, -42); }},
    {"defaults",
     {"--restart"},
     ActionCode::Restart,
     [](const ToolOptions& o) {
       // These defaults come from ToolOptions' initialisers and stay as they are when no option
       // stores into them.
       EXPECT_EQ(o.loggerPriority, "info");
       EXPECT_EQ(o.loggerPid, 0);
       EXPECT_FALSE(o.logFile);
       // outputFile is a plain string, so absent means empty rather than unset.
       EXPECT_TRUE(o.outputFile.empty());
     }},
    {"deliverall_default",
     {"--deliverall=default"},
     ActionCode::DeliverAll,
     [](const ToolOptions& o) { EXPECT_TRUE(o.archiveDefault && !o.archiveKeep); }},
    {"deliverall_keep",
     {"--deliverall=keep"},
     ActionCode::DeliverAll,
     [](const ToolOptions& o) { EXPECT_TRUE(!o.archiveDefault && o.archiveKeep); }},
    {"deliverall_other",
     {"--deliverall=Keep"},
     ActionCode::DeliverAll,
     [](const ToolOptions& o) { EXPECT_TRUE(!o.archiveDefault && !o.archiveKeep); }},
    {"eti_last_wins",
     {"--enableeti", "--disableeti"},
     ActionCode::NetworkMonitor,
     [](const ToolOptions& o) { EXPECT_FALSE(o.networkMonitorEnable); }},
    {"firewall_enable",
     {"--disablefirewall", "--enablefirewall"},
     ActionCode::Firewall,
     [](const ToolOptions& o) { EXPECT_TRUE(o.firewallEnable); }},
    {"feature",
     {"--check-feature", "edr"},
     ActionCode::CheckFeature,
     [](const ToolOptions& o) { EXPECT_EQ(o.featureName, "edr"); }},
    {"flags",
     {"-k", "--xml-full-path", "--fromFK", "-o", "out", "-I", "i.xml", "-r", "/x"},
     ActionCode::XPathRead,
     [](const ToolOptions& o) {
       // Options given before the action option still apply; only -r selects an action here.
       EXPECT_TRUE(o.certificateCheckOff && o.xmlFullPath && o.skipLoggingPreCheck);
       EXPECT_EQ(o.outputFile, "out");
       EXPECT_EQ(o.installXml, "i.xml");
     }},
    {"proxy_and_logger_values",
     {"--proxy-server", "p:1", "--proxy-user", "u", "--logger-ident", "id", "--logger-priority", "warn", "--stelk-logs",
      "/l", "--stelk-migrate"},
     ActionCode::StelkMigrate,
     [](const ToolOptions& o) {
       // --stelk-migrate comes last and selects the action; the value options before it select
       // none.
       EXPECT_EQ(o.proxyServer, "p:1");
       EXPECT_EQ(o.proxyUser, "u");
       EXPECT_EQ(o.loggerIdent, "id");
       EXPECT_EQ(o.loggerPriority, "warn");
       EXPECT_EQ(o.legacyLogDirectory, "/l");
     }},
    // The password arrives encoded and is kept in clear, without its zero fill.
    {"proxy_password_decoded",
     {"--proxy-password", encodeSecretText(std::vector<unsigned char>{'p', 'a', ' ', ':', 's'}), "-g", "/a"},
     ActionCode::GetSetting,
     [](const ToolOptions& o) { EXPECT_EQ(std::string(o.proxyPassword.begin(), o.proxyPassword.end()), "pa :s"); }},
    {"proxy_password_empty",
     {"--proxy-password", "", "-g", "/a"},
     ActionCode::GetSetting,
     [](const ToolOptions& o) { EXPECT_TRUE(o.proxyPassword.empty()); }},
};

// Names each instance after its case, so a failure shows the case's name.
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Codes are compared as numbers, so renumbering ActionCode breaks this test; the enable and
// disable forms share one code.
TEST(CommandLineActions, EveryActionOptionSelectsItsCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"-r", "x"}, 1},
      {{"-w", "x"}, 2},
      {{"-f", "x"}, 3},
      {{"-g", "x"}, 4},
      {{"-s", "x"}, 5},
      {{"-C", "x"}, 6},
      {{"--proxy-string"}, 7},
      {{"--logger", "x"}, 8},
      {{"-p", "x"}, 9},
      {{"-t", "x"}, 10},
      {{"--stelk-migrate"}, 11},
      {{"--enablelogs"}, 12},
      {{"--disablelogs"}, 12},
      {{"--deliverall"}, 13},
      {{"--restart"}, 14},
      {{"--check-feature", "x"}, 15},
      {{"--configure-quilleth"}, 16},
      {{"--print-modules"}, 17},
      {{"--forensic-artifacts"}, 18},
      {{"--distro-pkgmgr"}, 19},
      {{"--distro-pkgfmt"}, 20},
      {{"--cloud-platform"}, 21},
      {{"--cloud-instanceid"}, 22},
      {{"--enableeti"}, 23},
      {{"--disableeti"}, 23},
      {{"--check-fanotify-exec"}, 24},
      {{"--enablefirewall"}, 25},
      {{"--disablefirewall"}, 25},
  };
  for (const auto& c : cases) {
    // Each case is parsed alone, so the action is the one its first argument selects.
    EXPECT_EQ(static_cast<int>(parse(c.args).options.action), c.code) << c.args[0];
  }
}

// As the rows show, the value after = is compared case-sensitively, so =Trace is a plain enable.
// trace is set but never cleared, and --disablelogs=trace leaves extended as it was, while a plain
// --disablelogs clears it.
TEST(CommandLineLoggingFlags, FollowTheValueTable) {
  struct Flags {
    bool enable, extended, trace;
  };
  struct Case {
    std::vector<std::string> args;
    Flags expected;
  } cases[] = {
      {{"--enablelogs"}, {true, false, false}},
      {{"--enablelogs=extended"}, {true, true, false}},
      {{"--enablelogs=trace"}, {true, true, true}},
      {{"--enablelogs=Trace"}, {true, false, false}},
      {{"--disablelogs"}, {false, false, false}},
      {{"--disablelogs=extended"}, {false, true, false}},
      {{"--disablelogs=trace"}, {false, false, true}},
      {{"--enablelogs=extended", "--disablelogs=trace"}, {false, true, true}},  // extended left as it was
      {{"--enablelogs=trace", "--disablelogs"}, {false, false, true}},          // nothing clears trace
      {{"--enablelogs=trace", "--enablelogs=other"}, {true, false, true}},
  };
  for (const auto& c : cases) {
    const ToolOptions o = parse(c.args).options;
    EXPECT_EQ(o.logsEnable, c.expected.enable) << testing::PrintToString(c.args);
    EXPECT_EQ(o.logsExtended, c.expected.extended) << testing::PrintToString(c.args);
    EXPECT_EQ(o.logsTrace, c.expected.trace) << testing::PrintToString(c.args);
  }
}

// An option that ends the run stops parsing at once, so later options never act. -h wins over -g
// and -V over -h, and a password that fails to decode ends the run before -V is reached.
TEST(CommandLineEnds, HelpVersionAndBadPid) {
  std::ostringstream usage;
  printUsage(usage, "vhconfigure");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-h", "-g", "/a"}, 0, usage.str(), ""},
      {{"-V", "-h"}, 0, "Varnholt Fieldkit version 7.9.0.200306\n", ""},
      {{"--logger-pid", "abc", "-g", "/a"}, 1, "", "invalid PID: abc\n"},
      {{"--logger-pid", "99999999999"}, 1, "", "invalid PID: 99999999999\n"},
      {{"--logger-pid", "-2147483649"}, 1, "", "invalid PID: -2147483649\n"},
      {{"--proxy-password", "abc", "-g", "/a"}, 1, "", "failed to decode the password\n"},
      {{"--proxy-password", "ab-d", "-V"}, 1, "", "failed to decode the password\n"},
  };
  for (const auto& c : cases) {
    vhtest::StringStreams streams;
    ParsedCommandLine parsed = parse(c.args, streams);
    const std::string out = streams.outText();
    const std::string err = streams.errText();
    // exitStatus is compared with an int, so an absent status fails the check.
    EXPECT_EQ(parsed.exitStatus, c.status) << c.args[0];
    EXPECT_EQ(out, c.out) << c.args[0];
    EXPECT_EQ(err, c.err) << c.args[0];
  }
  // The largest 32-bit value is accepted, while a value beyond either end of the range is refused
  // above.
  EXPECT_EQ(parse({"--logger-pid", "2147483647"}).options.loggerPid, 2147483647);
}

// getopt's optarg points into the argument vector, so the test reads the vector's own strings
// after the call.
TEST(CommandLineProxyPassword, ItsTextInTheArgumentVectorIsOverwritten) {
  const std::string encoded = encodeSecretText(std::vector<unsigned char>{'s', 'e', 'c', 'r', 'e', 't'});
  struct Case {
    std::vector<std::string> args;
    size_t index;        // the argument that held the secret
    std::string intact;  // what stays of it
  } cases[] = {
      {{"vhconfigure", "--proxy-password", encoded, "-g", "/a"}, 2, ""},
      {{"vhconfigure", "--proxy-password=" + encoded, "-g", "/a"}, 1, "--proxy-password="},
      {{"vhconfigure", "-g", "/a", "--proxy-password", "ab-d"}, 4, ""},  // also when it does not decode
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Kept before parsing, to compare the length and the prefix after the overwrite.
    const std::string original = c.args[c.index];
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    vhtest::StringStreams streams;
    parseCommandLine(static_cast<int>(c.args.size()), argv.data(), streams);
    const std::string& held = c.args[c.index];  // the bytes the kernel shows in /proc/<pid>/cmdline
    EXPECT_EQ(held.size(), original.size());
    // With --proxy-password=value, only the text after = is wiped, since optarg starts there.
    EXPECT_EQ(held.substr(0, c.intact.size()), c.intact);
    // Every byte after the kept prefix must be zero, and the size must be unchanged, so the wipe
    // neither truncates nor extends the argument.
    EXPECT_EQ(held.find_first_not_of('\0', c.intact.size()), std::string::npos) << original;
  }
}

// programPath falls back to the default name when there are no arguments or argv[0] is empty, and
// otherwise returns argv[0] unchanged.
TEST(CommandLineProgram, FallsBackToTheToolName) {
  EXPECT_EQ(programPath(0, nullptr), "vhconfigure");
  char empty[] = "";
  char* emptyArgv[] = {empty, nullptr};
  EXPECT_EQ(programPath(1, emptyArgv), "vhconfigure");
  char arg0[] = "/opt/vh/bin/vhconfigure";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(programPath(1, argv), "/opt/vh/bin/vhconfigure");
}

}  // namespace
}  // namespace velmora::configure
