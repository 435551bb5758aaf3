// vhconfigure --logger run as a child process: standard input relayed into a log file.
#include <gtest/gtest.h>

#include <sstream>

#include "testing/patterns.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {

// One row of the parameterised suite: the extra arguments, the text fed to standard input, and
// what every line of the resulting log file must hold.
struct RelayCase {
  const char* name;
  std::vector<std::string> args;  // after --logger <file>
  std::string input;
  std::string ident;                  // expected in every line
  // A non-empty pid goes into the pattern verbatim for both bracketed ids, so it must be plain
  // digits.
  std::string pid;                    // expected process and thread id, or empty for the real ones
  std::vector<std::string> messages;  // "level: text" of each line
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class LogRelay : public testing::TestWithParam<RelayCase> {
 protected:
  vhtest::InstallTree tree_;
};

TEST_P(LogRelay, WritesEachInputLineAsALogLine) {
  const RelayCase& c = GetParam();
  const auto file = tree_.base() / "relay.log";
  std::vector<std::string> argv = {vhtest::builtProgram("vhconfigure"), "--logger", file.string()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  vhtest::RunOptions options;
  options.env = tree_.environment();
  options.input = c.input;
  const auto result = vhtest::run(argv, options);
  // The action returns 1 even when every line is relayed, and nothing reaches the terminal: the
  // text goes only to the file.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out + result.err, "");

  const std::string ids = c.pid.empty() ? R"(\[(\d+)\]\[(\d+)\]: )" : "\\[(" + c.pid + ")\\]\\[(" + c.pid + ")\\]: ";
  // A log line starts with a timestamp that has milliseconds and an offset, then a non-blank
  // field, the ident and the ids; the match's suffix is "level: text".
  const vhtest::Pattern head(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S+ )" + c.ident + ids);
  std::vector<std::string> messages;
  std::istringstream in(vhtest::readFile(file));
  for (std::string line; std::getline(in, line);) {
    const auto match = head.search(line);
    if (!match) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    EXPECT_EQ(match->groups[1], match->groups[2]) << line;  // one thread: its id is the process id
    messages.push_back(match->suffix);
  }
  EXPECT_EQ(messages, c.messages);
}

// "  three \r\n" is trimmed to "three", and an empty line still yields "info: ". "warning" and
// "err" fall back to info because only "error" and "warn" are recognised.
const RelayCase kCases[] = {
    {"default_info", {}, "one\n\n  three \r\n", "vhconfigure", "", {"info: one", "info: ", "info: three"}},
    {"error_any_case", {"--logger-priority", "ERROR"}, "failed\n", "vhconfigure", "", {"error: failed"}},
    {"warn", {"--logger-priority", "warn"}, "careful", "vhconfigure", "", {"warning: careful"}},
    {"warning_is_info", {"--logger-priority", "warning"}, "w\n", "vhconfigure", "", {"info: w"}},
    {"err_is_info", {"--logger-priority", "err"}, "e\n", "vhconfigure", "", {"info: e"}},
    {"ident_and_pid",
     {"--logger-ident", "postinst", "--logger-pid", "4242"},
     "a\nb\n",
     "postinst",
     "4242",
     {"info: a", "info: b"}},
    {"empty_input", {}, "", "vhconfigure", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogRelay, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
