/*
 * Runs a command under sh -c of the given shell and hands back its standard output, either as a
 * stream or as text. openShell connects the child's standard output to a close-on-exec pipe and
 * puts /dev/null on its standard input and error. It gives a time-limited child a process group of
 * its own and starts it through spawnWithoutPreload with the process environment. The read end,
 * with the child's pid and any deadline, goes into a ChildPipe that fopencookie wraps into the
 * returned stream, and runShell drains that stream into a string.
 */
#include "agent/host/shell_command.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "agent/host/child_pipe.h"

extern char** environ;

namespace velmora::agent {

namespace {

constexpr char kPreloadEntry[] = "LD_PRELOAD=";
constexpr size_t kPreloadEntryLength = sizeof(kPreloadEntry) - 1;
constexpr size_t kReadPiece = 1024;

// Frees the file-actions object on every path out of runShellCommand.
class FileActions {
 public:
  // The result of init is kept: callers check error() before using get(), and the destructor
  // destroys only an object whose init succeeded.
  FileActions() { error_ = posix_spawn_file_actions_init(&actions_); }
  ~FileActions() {
    if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

// Closes a ChildPipe's descriptors and frees it unless its ownership moved on.
struct ChildPipeDeleter {
  void operator()(ChildPipe* pipe) const {
    // errno is saved because every failure path sets it before returning and this deleter runs
    // after that, so closing the descriptors must not replace the reason the caller sees.
    const int saved = errno;
    if (pipe->readFd != -1) ::close(pipe->readFd);
    if (pipe->writeFd != -1) ::close(pipe->writeFd);
    delete pipe;
    errno = saved;
  }
};

// Closes a child stream that is left by an exception (memory exhaustion while
// appending), so that the child is still reaped.
struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

}  // namespace

// Copies only the pointers of envp, skipping each entry that begins with "LD_PRELOAD=", so the
// child starts without any LD_PRELOAD of this process; {"PATH=/bin", "LD_PRELOAD=/x.so", NULL}
// becomes {"PATH=/bin", NULL}. A null envp is passed on as it is, and posix_spawn's result comes
// back unchanged.
int spawnWithoutPreload(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fileActions,
                        const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (envp == nullptr) return posix_spawn(pid, path, fileActions, attributes, argv, nullptr);
  std::vector<char*> environment;
  for (char* const* entry = envp; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kPreloadEntry, kPreloadEntryLength) != 0) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  return posix_spawn(pid, path, fileActions, attributes, argv, environment.data());
}

namespace {

// A process group of its own for a time-limited child, so that the whole group can
// be killed when the limit passes.
class SpawnAttributes {
 public:
  // Without a time limit nothing is initialised and get() gives null, so posix_spawn uses its
  // defaults. With one, POSIX_SPAWN_SETPGROUP with group 0 makes the child lead a new group whose
  // id is its own pid; initialised_ records that destroy is owed even when a later step fails.
  explicit SpawnAttributes(bool ownGroup) : ownGroup_(ownGroup) {
    if (!ownGroup_) return;
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    initialised_ = true;
    error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    if (error_ == 0) error_ = posix_spawnattr_setpgroup(&attributes_, 0);
  }
  ~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return ownGroup_ ? &attributes_ : nullptr; }

 private:
  posix_spawnattr_t attributes_{};
  bool ownGroup_;
  bool initialised_ = false;
  int error_ = 0;
};

FILE* openShell(const char* command, const char* shell, std::optional<std::chrono::milliseconds> timeLimit) {
  std::unique_ptr<ChildPipe, ChildPipeDeleter> pipe(new ChildPipe);
  int ends[2];
  // Close-on-exec, so that a command started at the same time on another thread
  // cannot keep this pipe open and hold up this call's end of file.
  if (::pipe2(ends, O_CLOEXEC) == -1) return nullptr;
  pipe->readFd = ends[0];
  pipe->writeFd = ends[1];

  FileActions actions;
  if (actions.error() != 0) {
    errno = actions.error();
    return nullptr;
  }
  int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves standard output without close-on-exec, so it alone survives exec while both
  // original pipe ends close in the child.
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), pipe->writeFd, STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (error != 0) {
    errno = error;
    return nullptr;
  }

  char argv0[] = "sh";
  char dashC[] = "-c";
  std::string commandText = command;
  char* const argv[] = {argv0, dashC, commandText.data(), nullptr};
  const SpawnAttributes attributes(timeLimit.has_value());
  if (attributes.error() != 0) {
    errno = attributes.error();
    return nullptr;
  }
  pid_t child = -1;
  error = spawnWithoutPreload(&child, shell, actions.get(), attributes.get(), argv, environ);
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  pipe->pid = child;
  if (timeLimit) pipe->deadline = std::chrono::steady_clock::now() + *timeLimit;
  ::close(pipe->writeFd);
  pipe->writeFd = -1;

  FILE* opened = fopencookie(pipe.get(), "r", childPipeFunctions());
  if (opened == nullptr) {
    ::close(pipe->readFd);
    pipe->readFd = -1;
    // With no stream to close, the child is reaped here; the deleter then frees the pipe with both
    // descriptors already -1.
    waitForChild(child);
    errno = ENOMEM;
    return nullptr;
  }
  pipe.release();  // the stream owns it now; closing the stream frees it and reaps the child
  return opened;
}

// Returns -1 with errno set when the shell could not be started; otherwise output gains the
// child's output after what it held, and the result is what fclose reports. If appending throws,
// StreamCloser still closes the stream.
int runShell(const char* command, std::string& output, const char* shell,
             std::optional<std::chrono::milliseconds> timeLimit) {
  FILE* opened = openShell(command, shell, timeLimit);
  if (opened == nullptr) return -1;
  std::unique_ptr<FILE, StreamCloser> stream(opened);
  char buffer[kReadPiece];
  while (std::fgets(buffer, sizeof buffer, stream.get()) != nullptr) output.append(buffer);
  return std::fclose(stream.release());
}

}  // namespace

FILE* openShellStream(const char* command, const char* shell) { return openShell(command, shell, std::nullopt); }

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
