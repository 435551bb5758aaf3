#include "agent/process/shell_command.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "agent/process/process.h"

namespace velmora::agent {

namespace {

// What fgets into a 1024-byte buffer makes of the output: pieces that end at a
// newline or after 1023 bytes, each appended up to its first zero byte.
class FgetsPieces {
 public:
  explicit FgetsPieces(std::string& output) : output_(output) {}
  void add(std::string_view data) {
    for (const char c : data) {
      piece_.push_back(c);
      if (c == '\n' || piece_.size() == kPieceLength) flush();
    }
  }
  void flush() {
    output_.append(piece_.c_str());
    piece_.clear();
  }

 private:
  static constexpr size_t kPieceLength = 1023;
  std::string& output_;
  std::string piece_;
};

// The shell with standard input and error on the null device and standard output
// piped to this process; the process's environment without the preload variable.
// What this process holds without close-on-exec passes on, as it always has.
ProcessOptions shellOptions(const char* command, const char* shell) {
  ProcessOptions options = ProcessOptions::shell(command, shell);
  options.dropPreload = true;
  options.closeOtherDescriptors = false;
  options.input = ChildStream::null();
  options.output = ChildStream::pipe();
  options.error = ChildStream::null();
  return options;
}

int runShell(const char* command, std::string& output, const char* shell,
             std::optional<std::chrono::milliseconds> timeLimit) {
  ProcessOptions options = shellOptions(command, shell);
  if (timeLimit) {
    options.timeLimit = *timeLimit;
    options.ownGroup = true;
  }
  FgetsPieces pieces(output);
  const ProcessResult result = runProcess(options, [&](int, std::string_view data) { pieces.add(data); });
  pieces.flush();
  if (!result.started()) {
    errno = result.startError;
    return -1;
  }
  if (result.waitError != 0) errno = result.waitError;
  return result.status();
}

}  // namespace

int runShellCommand(const char* command, std::string& output, const char* shell) {
  return runShell(command, output, shell, std::nullopt);
}

int runShellCommand(const char* command, std::string& output, std::chrono::milliseconds timeLimit, const char* shell) {
  return runShell(command, output, shell, timeLimit);
}

bool commandSucceeds(const std::string& command) {
  std::string ignored;
  return runShellCommand((command + " 2>/dev/null").c_str(), ignored) == 0;
}

bool commandSucceeds(const std::string& command, std::chrono::milliseconds timeLimit) {
  std::string ignored;
  return runShellCommand((command + " 2>/dev/null").c_str(), ignored, timeLimit) == 0;
}

}  // namespace velmora::agent
