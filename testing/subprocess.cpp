/*
 * Spawns programs with their three standard streams on pipes, collecting stdout and stderr while
 * feeding stdin, under a deadline that kills the child's whole process group. runMeasuringMemory
 * and runTool build on run(): one wraps the command in GNU time, the other runs a tool found on
 * PATH with a scrubbed environment and turns any failure into an exception. builtProgram,
 * wrappedProgram and toolOnPath work out what to run.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "testing/temp_tree.h"

namespace vhtest {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps the parent's copies out of the child; the dup2 actions give the child
    // descriptors 0, 1 and 2, which stay open across exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  // A closed end is marked -1, so closing it again does nothing and poll skips it.
  void closeEnd(int i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
};

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not end the test with it
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [k, v] : options.env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec; restoring the
  // default makes the child behave as it would from a shell.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A process group of its own, so that the deadline ends whatever the child started
  // (a shell's pipeline, a helper that keeps the output pipes open) along with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const std::string program = options.program.empty() ? argv.at(0) : options.program;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + program);
  // With the child's ends closed here, a read sees end of file once the child and everything it
  // started have closed theirs.
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);

  RunResult result;
  const auto closeOutputIfDone = [&] {
    if (options.closeOutputAfter && result.out.find(*options.closeOutputAfter) != std::string::npos) out.closeEnd(0);
  };
  closeOutputIfDone();
  size_t written = 0;
  // With no input the child sees end of file at once; otherwise the write end is non-blocking so a
  // full pipe never stalls the reading of output.
  if (options.input.empty())
    in.closeEnd(1);
  else
    fcntl(in.fds[1], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
  // After the kill, a descendant that left the group may still hold the pipes: they
  // are read a few seconds longer, then given up, so that no run outlasts its bound.
  const auto givenUp = deadline + std::chrono::seconds(5);
  bool killed = false;
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    pollfd fds[3] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}, {in.fds[1], POLLOUT, 0}};
    // The 100 ms bound lets the deadline be checked while the child stays silent; entries with a
    // negative fd are ignored by poll.
    int ready = poll(fds, 3, 100);
    if (ready < 0 && errno != EINTR) break;
    const auto now = std::chrono::steady_clock::now();
    if (!killed && now > deadline) {
      // -pid reaches the whole group made at spawn; pid alone reaches the child even if it moved
      // to another group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
    }
    if (killed && now > givenUp) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      // One read per ready stream per round: 0 is end of file, and an error other than EINTR also
      // closes the stream; the loop ends once both are closed.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0)
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        (i == 0 ? out : err).closeEnd(0);
      if (i == 0 && n > 0) closeOutputIfDone();
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in.fds[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that closed its stdin gives EPIPE here rather than a signal, since SIGPIPE is
      // ignored.
      if (n < 0 && errno != EAGAIN && errno != EINTR) in.closeEnd(1);
      if (written == options.input.size()) in.closeEnd(1);
    }
  }
  // Closes stdin too when the loop ended before all input was written, as after a kill.
  in.closeEnd(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// %M is GNU time's peak resident set size in KiB; the last all-digit line of the record wins, and
// peakKiB stays 0 when there is none.
RunResult runMeasuringMemory(const std::vector<std::string>& argv, const RunOptions& options, long& peakKiB) {
  peakKiB = 0;
  const TempDir dir;
  const std::filesystem::path record = dir / "peak";
  // GNU time writes the figure as the last line ("Command exited with ..." may come first).
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", record.string()};
  timed.insert(timed.end(), argv.begin(), argv.end());
  const RunResult result = run(timed, options);
  std::istringstream lines(readFile(record));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) peakKiB = std::stol(line);
  }
  return result;
}

std::string builtProgram(const std::string& name) { return std::string(VH_BINARY_DIR) + "/bin/" + name; }

// The variable's words come first: VH_TEST_TOOL_WRAPPER="env A=1" and name "vh" give {"env",
// "A=1", <binary dir>/bin/vh}.
std::vector<std::string> wrappedProgram(const std::string& name) {
  std::vector<std::string> command;
  const char* wrapper = std::getenv("VH_TEST_TOOL_WRAPPER");
  std::istringstream words(wrapper != nullptr ? wrapper : "");
  for (std::string word; words >> word;) command.push_back(word);
  command.push_back(builtProgram(name));
  return command;
}

// Empty PATH entries are skipped and an unset PATH becomes "/usr/bin:/bin". With PATH
// "/opt:/usr/bin" and openssl only in /usr/bin, the result is "/usr/bin/openssl".
std::string toolOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  throw std::runtime_error("no real " + name + " on PATH");
}

std::string runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {toolOnPath(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env = scrubbedEnvironment("/usr/bin:/bin");
  options.input = input;
  // An oracle's verdict never depends on the machine's speed (a 4096-bit key takes a
  // while on a loaded one): it is given far longer than it needs.
  options.timeoutSeconds = 600;
  const RunResult result = run(argv, options);
  // A signal or a non-zero exit throws, with stderr in the message; only a clean run returns its
  // stdout.
  if (result.signal != 0) throw std::runtime_error(name + " ended by signal " + std::to_string(result.signal));
  if (result.exitCode != 0) throw std::runtime_error(name + " failed: " + result.err);
  return result.out;
}

Environment scrubbedEnvironment(const std::string& path) {
  // Nothing is inherited: locale, time zone and home are fixed so that a tool's output does not
  // vary with the machine.
  return {{"PATH", path}, {"LC_ALL", "C"}, {"TZ", "UTC"}, {"HOME", "/nonexistent"}};
}

}  // namespace vhtest
