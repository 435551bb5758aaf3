#pragma once
// Runs a real program as a child process with a chosen environment and standard
// input, capturing standard output, standard error and the exit status.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vhtest {

using Environment = std::map<std::string, std::string>;

struct RunResult {
  int exitCode = -1;  // the exit status, or -1 when a signal ended the child
  int signal = 0;     // the signal that ended the child, else 0
  std::string out;
  std::string err;
};

struct RunOptions {
  Environment env;             // the child's whole environment
  std::string input;           // written to the child's standard input, then closed
  std::string workingDir;      // empty: the caller's
  double timeoutSeconds = 60;  // the child is killed after this
  std::string program;         // the file to run; empty: argv[0] (argv may then be empty)
  // Set: the reading end of standard output is closed as soon as the output holds
  // this text (at once when it is empty), as a reader that quits early does; what
  // the child writes afterwards meets a pipe without reader.
  std::optional<std::string> closeOutputAfter;
};

// The child starts with SIGPIPE's default action, as from a shell, whatever this
// process does with the signal.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options);

// run() under /usr/bin/time: peakKiB is then the child's peak resident memory in KiB
// (0 when it could not be read).
RunResult runMeasuringMemory(const std::vector<std::string>& argv, const RunOptions& options, long& peakKiB);

// The path of a program built by this project ("vhconfigure", "vhaur").
std::string builtProgram(const std::string& name);

// The command that runs a built program under test: its path, preceded by the words
// of VH_TEST_TOOL_WRAPPER when set (scripts/test runs some end-to-end tables under
// valgrind that way).
std::vector<std::string> wrappedProgram(const std::string& name);

// The real tool of that name on the caller's PATH; throws when there is none.
std::string toolOnPath(const std::string& name);
// Runs the real tool (found on the caller's PATH) with the arguments and input in a
// scrubbed environment; its standard output. Throws with its standard error when
// it fails.
std::string runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input = "");

// A minimal, scrubbed environment: LC_ALL=C, TZ=UTC, no proxy variables.
Environment scrubbedEnvironment(const std::string& path);

}  // namespace vhtest
