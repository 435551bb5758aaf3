// vhaur run as a child process against a temporary installation tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "reporter/daemon_store_test_fixture.h"
#include "testing/network_namespace.h"
#include "testing/patterns.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// Logger configurations: file logging at debug level, file logging at error level, and console
// logging of every level.
constexpr const char* kFileDebug = R"({"log": {"type": "file", "level": "debug"}})";
constexpr const char* kFileError = R"({"log": {"type": "file", "level": "error"}})";
constexpr const char* kConsoleAll = R"({"log": {"type": "console", "level": "all"}})";

// Where a case's log lines are expected: the install's log file, or the child's standard output.
enum class Log { File, Stdout };

struct E2eCase {
  const char* name;
  // Without a configuration the run keeps its console logger, so such cases expect Log::Stdout.
  const char* config;  // <install>/etc/quorind.json, null for none
  std::vector<std::string> args;
  int exitCode;
  Log where;
  // The "level: text" part of every line, in order; a line ending in "*" is a prefix.
  std::vector<std::string> lines;
};

// gtest prints a case by its name rather than dumping the struct's bytes.
void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

// Both constants are log lines the cases expect; kSending ends in "*", so only its start is
// compared, because the event text varies.
const std::string kSending = "debug: MAIN: sending event: {*";
const std::string kSendFailed = "error: MAIN: failed to send event";

// Every case expects exit code 1: a wrong command line fails, and a built event cannot be
// delivered in this environment.
const E2eCase kCases[] = {
    {"no_arguments",
     kFileDebug,
     {},
     1,
     Log::File,
     {"error: MAIN: wrong syntax, application is not intended to be run manually"}},
    {"unknown_kind", kFileDebug, {"-q", "1"}, 1, Log::File, {"error: MAIN: unknown event type: -q"}},
    {"critical_with_too_few_fields",
     kFileDebug,
     {"-crt", "1", "issue"},
     1,
     Log::File,
     {"error: MAIN: unknown event type: -crt"}},
    {"install_is_built_and_not_delivered", kFileDebug, {"-i", "5"}, 1, Log::File, {kSending, kSendFailed}},
    {"install_bad_status",
     kFileDebug,
     {"-i", "five"},
     1,
     Log::File,
     {"error: MAIN: failed to create event type: -i, exit code: five"}},
    {"modify_status_zero",
     kFileDebug,
     {"-m", "0", "text"},
     1,
     Log::File,
     {"error: MAIN: invalid syntax for modify event", "error: MAIN: failed to create event type: -m, exit code: 0"}},
    {"crash_signal_too_large",
     kFileDebug,
     {"-c", "qorvad", "1", "256", "2", "7.9", "3", "4"},
     1,
     Log::File,
     {"error: MAIN: failed to create event type: -c, exit code: qorvad"}},
    {"error_level_hides_the_dump", kFileError, {"-crt", "x", "issue", "error"}, 1, Log::File, {kSendFailed}},
    {"unknown_level_word_keeps_the_file_logger_at_warning",
     R"({"log": {"type": "file", "level": "verbose"}})",
     {"-u", "0"},
     1,
     Log::File,
     {kSendFailed}},
    // The level never changes what is sent: the debug dump shows invalid UTF-8 replaced.
    {"invalid_utf8_is_dumped_and_sent_at_debug_level",
     kFileDebug,
     {"-crt", "1", "\xff\xfe", "error"},
     1,
     Log::File,
     {"debug: MAIN: sending event: {\"error\":\"error\",\"error_code\":1,*", kSendFailed}},
    {"invalid_utf8_is_sent_at_error_level",
     kFileError,
     {"-crt", "1", "\xff\xfe", "error"},
     1,
     Log::File,
     {kSendFailed}},
    {"console_logger_from_the_configuration", kConsoleAll, {"-i", "0"}, 1, Log::Stdout, {kSending, kSendFailed}},
    {"no_configuration_keeps_the_console_logger",
     nullptr,
     {"-x"},
     1,
     Log::Stdout,
     {"error: MAIN: wrong syntax, application is not intended to be run manually"}},
    {"unparsable_configuration_keeps_the_console_logger", "{\"log\": ", {"-i", "0"}, 1, Log::Stdout, {kSendFailed}},
    {"unknown_logger_type_keeps_the_console_logger",
     R"({"log": {"type": "File"}})",
     {"-i", "x"},
     1,
     Log::Stdout,
     {"error: MAIN: failed to create event type: -i, exit code: x"}},
};

// The "level: text" parts of the entry point's log lines ("MAIN: ", "MODIFY_EVENT: "),
// each line checked for the line format first. The other components' lines describe
// the machine, the registry and the library (none is installed here).
std::vector<std::string> messagesOf(const std::string& text, const std::string& ident) {
  // A line starts with a timestamp with milliseconds and a zone offset, a token without spaces,
  // the ident and two bracketed numbers. match->suffix is the rest of the line.
  const vhtest::Pattern head(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S+ )" + ident +
                            R"(\[\d+\]\[\d+\]: )");
  std::vector<std::string> out;
  std::istringstream in(text);
  // Lines without a head are accepted only while the composer's dump is open; anywhere else they
  // fail the test.
  bool multiline = false;  // the composer's debug dump of the gathered values spans lines
  for (std::string line; std::getline(in, line);) {
    const auto match = head.search(line);
    // The head must match at the start of the line, not somewhere inside a message.
    if (!match || match->position != 0) {
      if (!multiline) ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    // Each headed line reopens or closes the window for continuation lines, so only lines that
    // follow the dump header are tolerated.
    multiline = match->suffix.starts_with("debug: KELVO_MSGCOMP: gathered system and product information");
    const std::string message = match->suffix;
    // The first ": " ends the level word, so "debug: MAIN: x" splits into "debug" and "MAIN: x".
    const size_t tag = message.find(": ");
    if (tag == std::string::npos) {
      ADD_FAILURE() << "no level: " << line;
      continue;
    }
    const std::string text = message.substr(tag + 2);
    // The whole "level: text" message is kept, but only for the two components the cases describe.
    if (text.starts_with("MAIN: ") || text.starts_with("MODIFY_EVENT: ")) out.push_back(message);
  }
  return out;
}

// ASSERT_EQ stops the test before indexing when the counts differ, and prints the actual lines.
void expectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
  for (size_t i = 0; i < expected.size(); ++i) {
    // An expected line ending in "*" matches any actual line that starts with the text before the
    // star.
    if (expected[i].ends_with("*")) {
      EXPECT_TRUE(actual[i].starts_with(expected[i].substr(0, expected[i].size() - 1))) << actual[i];
    } else {
      EXPECT_EQ(actual[i], expected[i]);
    }
  }
}

class ReporterRun : public testing::Test {
 protected:
  // An event that is built is also composed: the cloud-platform probe must not reach
  // the metadata address.
  void SetUp() override {
    // The test is skipped unless the network has only loopback, so the event composer's
    // cloud-platform probe cannot reach an outside address.
    if (!vhtest::networkIsLoopbackOnly()) GTEST_SKIP() << "needs a network namespace with loopback alone (unshare -n)";
  }
  // Writes the configuration file only when given and runs the built vhaur with the tree's
  // environment. extra entries override that environment. closeOutputAfter is passed to the runner
  // unchanged.
  vhtest::RunResult run(const std::vector<std::string>& args, const char* config, const vhtest::Environment& extra = {},
                        std::optional<std::string> closeOutputAfter = std::nullopt) {
    if (config != nullptr) tree_.writeInstall("etc/quorind.json", config);
    std::vector<std::string> argv = {vhtest::builtProgram("vhaur")};
    argv.insert(argv.end(), args.begin(), args.end());
    vhtest::RunOptions options;
    options.env = tree_.environment();
    for (const auto& [k, v] : extra) options.env[k] = v;
    options.closeOutputAfter = std::move(closeOutputAfter);
    return vhtest::run(argv, options);
  }
  fs::path logFile() const { return tree_.install() / "var/log/vhaur.log"; }

  vhtest::InstallTree tree_;
};

class ReporterCommandLine : public ReporterRun, public testing::WithParamInterface<E2eCase> {};

// No run may end by a signal or write to stderr. File logging must leave stdout empty and create a
// 0600 log whose lines carry "vhaur". Console logging must create no log file, and its lines carry
// "daemon".
TEST_P(ReporterCommandLine, LogsAndExits) {
  const E2eCase& c = GetParam();
  const vhtest::RunResult result = run(c.args, c.config);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.err, "");
  if (c.where == Log::File) {
    EXPECT_EQ(result.out, "");
    ASSERT_TRUE(fs::exists(logFile()));
    EXPECT_EQ(vhtest::fileMode(logFile()), 0600u);
    expectLines(messagesOf(vhtest::readFile(logFile()), "vhaur"), c.lines);
  } else {
    EXPECT_FALSE(fs::exists(logFile()));
    expectLines(messagesOf(result.out, "daemon"), c.lines);
  }
}

// Each instantiated test is named after its case, so names must be valid test-name text.
INSTANTIATE_TEST_SUITE_P(Cases, ReporterCommandLine, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReporterRun, StartUpFailureEndsBeforeTheGrammar) {
  // A host directory that does not exist must end the run with one stderr line before any logger
  // is set up, so no log file appears.
  const vhtest::RunResult result = run({"-i", "0"}, kFileDebug, {{"ZKM_HOST_DIR", "/nonexistent/host"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "ZKM_HOST_DIR not a directory: /nonexistent/host\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(logFile()));
}

// A console logger whose reader has gone: the log lines are lost, the run is not.
TEST_F(ReporterRun, AConsoleLogIntoAPipeWithoutReaderEndsNoRun) {
  // The run is made twice, once with an empty closeOutputAfter and once with "sending event". Each
  // time the lost output must not end the run by a signal; it still exits 1.
  for (const char* closeAfter : {"", "sending event"}) {
    SCOPED_TRACE(closeAfter);
    const vhtest::RunResult result = run({"-i", "0"}, kConsoleAll, {}, closeAfter);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1);  // built, and not delivered without the library
    EXPECT_EQ(result.err, "");
  }
}

// The event text of the debug line, read by Python's json module: keys, values and
// types as the telemetry service will see them.
TEST_F(ReporterRun, EventJsonReadsBackWithAnIndependentParser) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"-upd", "2", "7.0", "fast", "true", "", "8443", "7.1", "the log"},
       R"({"event_name": "m_sensor_update", "event_version": "1.0", "exit_reason": "error_download_failed", )"
       R"("exit_reason_code": 2, "script_log_contents": "the log", "update_from_cloud": "true", "update_ring": "fast", )"
       R"("update_server_port": 8443, "vh_pinned_version": "7.1", "vh_previous_product_version": "7.0"})"},
      {{"-crt", "E1", "caf\xc3\xa9", "\"quoted\"\nline"},
       R"({"error": "\"quoted\"\nline", "error_code": 1, "event_name": "m_critical_issue_occurred", )"
       R"("event_version": "1.0", "issue": "caf\u00e9"})"},
      // A Latin-1 byte is replaced; the text around it stays.
      {{"-crt", "2", "caf\xe9!", "err"},
       R"({"error": "err", "error_code": 2, "event_name": "m_critical_issue_occurred", )"
       R"("event_version": "1.0", "issue": "caf\ufffd!"})"},
  };
  // The script removes event_time after checking it is an int above 1500000000000. It requires the
  // three code and port keys to be ints and every other value a string, then prints the rest.
  const char* script = R"(
import json, sys
event = json.load(sys.stdin)
time = event.pop("event_time")
assert type(time) is int and time > 1500000000000, time
for key, value in event.items():
    assert type(value) is (int if key in ("exit_reason_code", "error_code", "update_server_port") else str), key
print(json.dumps(event, sort_keys=True))
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The log file is removed first, so the first MAIN line read back belongs to this run.
    fs::remove(logFile());
    ASSERT_EQ(run(c.args, kFileDebug).exitCode, 1);
    const std::vector<std::string> lines = messagesOf(vhtest::readFile(logFile()), "vhaur");
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "debug: MAIN: sending event: ";
    ASSERT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    vhtest::RunOptions options;
    // The parser runs with a scrubbed environment that keeps only this PATH, so nothing from the
    // test's own environment reaches it.
    options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
    // Only the JSON after the prefix is fed to Python; a line that does not parse fails the run
    // with a non-zero exit.
    options.input = lines[0].substr(prefix.size());
    const vhtest::RunResult parsed = vhtest::run({"/usr/bin/python3", "-c", script}, options);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    // Python's print adds the trailing newline.
    EXPECT_EQ(parsed.out, c.expected + "\n");
  }
}

// The modify event's scan types come from the main daemon's store, written here by the
// openssl command line with the build's store key.
TEST_F(ReporterRun, ModifyEventReadsScanTypesFromTheDaemonStore) {
  // The store holds scanType "FULL" for the antimalware module; the built event is expected to
  // carry it as requested scan type 3.
  vhtest::writeDaemonStore(
      tree_, R"({"modules":{"antimalware":{"scanType":"FULL"},"remoteScan":{"enabled":true,"available":false}},)"
             R"("schema":{"version":1,"timestamp":1}})");

  // Exit code 1 is expected because the event is built but cannot be delivered.
  ASSERT_EQ(run({"-m", "5", "text"}, kFileDebug).exitCode, 1);  // built, then no channel
  const std::vector<std::string> lines = messagesOf(vhtest::readFile(logFile()), "vhaur");
  // The sending line is searched for, not taken from index 0, because other MAIN or MODIFY_EVENT
  // lines may come first.
  const auto sending = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("debug: MAIN: sending event: "); });
  ASSERT_NE(sending, lines.end()) << testing::PrintToString(lines);
  // The current scan type 5 comes from the command-line argument, and the requested type comes
  // from the store.
  EXPECT_NE(sending->find(R"("av_current_scan_type":5)"), std::string::npos) << *sending;
  EXPECT_NE(sending->find(R"("av_requested_scan_type":3)"), std::string::npos) << *sending;
}

}  // namespace
