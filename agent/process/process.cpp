#include "agent/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "agent/process/interrupt_guard.h"

extern char** environ;

namespace velmora::agent {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kPreloadEntry = "LD_PRELOAD=";
constexpr std::string_view kPathEntry = "PATH=";
constexpr char kNullDevice[] = "/dev/null";
constexpr std::chrono::milliseconds kWaitPoll{10};
constexpr size_t kReadPiece = 16384;

// One descriptor range [low, high] the child closes.
struct CloseRange {
  unsigned low;
  unsigned high;
};

// Every descriptor from 3 up but the kept ones, as ranges; the last one is open-ended.
std::vector<CloseRange> closeRanges(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  std::vector<CloseRange> ranges;
  unsigned next = 3;
  for (const int fd : kept) {
    if (fd < static_cast<int>(next)) continue;
    if (static_cast<unsigned>(fd) > next) ranges.push_back({next, static_cast<unsigned>(fd) - 1});
    next = static_cast<unsigned>(fd) + 1;
  }
  ranges.push_back({next, ~0U});
  return ranges;
}

// How one of descriptors 0 to 2 is made in the child.
struct StreamStep {
  enum class Kind { Keep, OpenNull, Duplicate } kind = Kind::Keep;
  int fd = -1;  // the source of Duplicate
};

// Everything the child needs, made before it starts: a forked child calls only
// async-signal-safe functions, and posix_spawn is given the same steps.
struct Plan {
  std::string program;
  std::vector<std::string> argumentTexts, environmentTexts;
  std::vector<char*> argv, envp;
  std::array<StreamStep, 3> streams{};
  std::array<UniqueFd, 3> readEnds, writeEnds;  // of the piped streams
  std::vector<int> kept;
  bool closeOthers = true;
  sigset_t ignored{};
  sigset_t mask{};
  bool ownGroup = false;
};

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> entries;
  const auto add = [&](std::string_view entry) {
    if (options.dropPreload && entry.starts_with(kPreloadEntry)) return;
    if (options.replacePath && entry.starts_with(kPathEntry)) return;
    entries.emplace_back(entry);
  };
  if (options.environment) {
    for (const std::string& entry : *options.environment) add(entry);
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) add(*entry);
  }
  if (options.replacePath && options.path) entries.push_back(std::string(kPathEntry) + *options.path);
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Fills the plan; returns 0 or the errno that stops the start.
int makePlan(const ProcessOptions& options, Plan& plan) {
  plan.program = options.program;
  plan.argumentTexts = options.arguments;
  plan.environmentTexts = childEnvironment(options);
  plan.argv = pointersTo(plan.argumentTexts);
  plan.envp = pointersTo(plan.environmentTexts);
  const ChildStream* streams[] = {&options.input, &options.output, &options.error};
  for (int fd = 0; fd < 3; ++fd) {
    StreamStep& step = plan.streams[fd];
    switch (streams[fd]->kind) {
      case ChildStream::Kind::Inherit:
        break;
      case ChildStream::Kind::Null:
        step.kind = StreamStep::Kind::OpenNull;
        break;
      case ChildStream::Kind::Descriptor:
        step = {StreamStep::Kind::Duplicate, streams[fd]->fd};
        break;
      case ChildStream::Kind::Pipe: {
        if (fd == 0) return EINVAL;  // nothing here writes to a child
        // Close-on-exec, so that no child started meanwhile on another thread holds
        // it open and keeps this one's end of file from coming.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == -1) return errno;
        plan.readEnds[fd].reset(ends[0]);
        plan.writeEnds[fd].reset(ends[1]);
        step = {StreamStep::Kind::Duplicate, ends[1]};
        break;
      }
    }
  }
  for (const int fd : options.keptDescriptors) {
    if (fd > 2) plan.kept.push_back(fd);
  }
  sigemptyset(&plan.ignored);
  for (const int signal : options.ignoredSignals) {
    if (sigaddset(&plan.ignored, signal) != 0) return EINVAL;
  }
  if (options.signalMask) {
    plan.mask = *options.signalMask;
  } else {
    sigemptyset(&plan.mask);
  }
  plan.ownGroup = options.ownGroup;
  plan.closeOthers = options.closeOtherDescriptors;
  return 0;
}

// Owns one posix_spawn object (file actions or attributes) from its init to its destroy.
template <typename Object, int (*init)(Object*), int (*destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() { error_ = init(&object_); }
  ~SpawnObject() {
    if (error_ == 0) destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  int error() const { return error_; }
  Object* get() { return &object_; }

 private:
  Object object_{};
  int error_ = 0;
};
using FileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

int addFileActions(const Plan& plan, posix_spawn_file_actions_t* actions) {
  for (int fd = 0; fd < 3; ++fd) {
    const StreamStep& step = plan.streams[fd];
    int error = 0;
    if (step.kind == StreamStep::Kind::OpenNull) {
      error = posix_spawn_file_actions_addopen(actions, fd, kNullDevice, fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (step.kind == StreamStep::Kind::Duplicate) {
      error = posix_spawn_file_actions_adddup2(actions, step.fd, fd);
    }
    if (error != 0) return error;
  }
  // A descriptor duplicated onto itself loses its close-on-exec flag.
  for (const int fd : plan.kept) {
    if (const int error = posix_spawn_file_actions_adddup2(actions, fd, fd); error != 0) return error;
  }
  if (!plan.closeOthers) return 0;
  const std::vector<CloseRange> ranges = closeRanges(plan.kept);
  for (size_t i = 0; i + 1 < ranges.size(); ++i) {
    for (unsigned fd = ranges[i].low; fd <= ranges[i].high; ++fd) {
      if (const int error = posix_spawn_file_actions_addclose(actions, static_cast<int>(fd)); error != 0) return error;
    }
  }
  return posix_spawn_file_actions_addclosefrom_np(actions, static_cast<int>(ranges.back().low));
}

int spawnChild(Plan& plan, pid_t& pid) {
  FileActions actions;
  if (actions.error() != 0) return actions.error();
  if (const int error = addFileActions(plan, actions.get()); error != 0) return error;
  SpawnAttributes attributes;
  if (attributes.error() != 0) return attributes.error();
  sigset_t defaults;
  sigfillset(&defaults);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
  int error = posix_spawnattr_setflags(attributes.get(), flags);
  if (error == 0) error = posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(attributes.get(), &plan.mask);
  if (error == 0 && plan.ownGroup) error = posix_spawnattr_setpgroup(attributes.get(), 0);
  if (error != 0) return error;
  return posix_spawn(&pid, plan.program.c_str(), actions.get(), attributes.get(), plan.argv.data(), plan.envp.data());
}

// The forked child: sets itself up as the plan says and executes the program, or
// writes the errno of the failed step to `report` and ends.
[[noreturn]] void becomeChild(const Plan& plan, const std::vector<CloseRange>& ranges, int report) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP || (signal > SIGSYS && signal < SIGRTMIN)) continue;
    action.sa_handler = sigismember(&plan.ignored, signal) == 1 ? SIG_IGN : SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  bool ok = !plan.ownGroup || ::setpgid(0, 0) == 0;
  for (int fd = 0; ok && fd < 3; ++fd) {
    const StreamStep& step = plan.streams[fd];
    if (step.kind == StreamStep::Kind::OpenNull) {
      const int opened = ::open(kNullDevice, fd == 0 ? O_RDONLY : O_WRONLY);
      ok = opened != -1 && (opened == fd || (::dup2(opened, fd) == fd && ::close(opened) == 0));
    } else if (step.kind == StreamStep::Kind::Duplicate) {
      ok = step.fd == fd ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(step.fd, fd) == fd;
    }
  }
  for (size_t i = 0; ok && i < plan.kept.size(); ++i) ok = ::fcntl(plan.kept[i], F_SETFD, 0) == 0;
  for (size_t i = 0; ok && i < ranges.size(); ++i) ok = ::close_range(ranges[i].low, ranges[i].high, 0) == 0;
  if (ok) ok = ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr) == 0;
  if (ok) ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

int forkChild(Plan& plan, pid_t& pid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == -1) return errno;
  UniqueFd reportRead(ends[0]), reportWrite(ends[1]);
  std::vector<int> open = plan.kept;
  open.push_back(reportWrite.get());  // closed by the exec itself, so that its end of file says it ran
  const std::vector<CloseRange> ranges = plan.closeOthers ? closeRanges(open) : std::vector<CloseRange>{};
  // No handler of this process may run in the child before it has reset them all.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = ::fork();
  if (child == 0) becomeChild(plan, ranges, reportWrite.get());
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child == -1) return forkError;
  reportWrite.close();
  int error = 0;
  ssize_t got;
  while ((got = ::read(reportRead.get(), &error, sizeof error)) == -1 && errno == EINTR) {
  }
  if (got == sizeof error) {
    waitProcess(child);
    return error;
  }
  pid = child;
  return 0;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// Reads the piped streams until each is closed; false when the deadline came first.
bool readOutput(StartedProcess& child, std::optional<Clock::time_point> deadline, const OutputSink& sink) {
  std::array<char, kReadPiece> buffer;
  UniqueFd* ends[] = {&child.output, &child.error};
  for (;;) {
    if (deadline && Clock::now() >= *deadline) return false;
    pollfd ready[2];
    int streams[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!*ends[i]) continue;
      ready[count] = {ends[i]->get(), POLLIN, 0};
      streams[count++] = i + 1;
    }
    if (count == 0) return true;
    const int polled = ::poll(ready, count, deadline ? millisecondsUntil(*deadline) : -1);
    if (polled == -1 && errno != EINTR) return true;  // nothing more can be read; the wait decides
    for (nfds_t i = 0; polled > 0 && i < count; ++i) {
      if (ready[i].revents == 0) continue;
      UniqueFd& end = *ends[streams[i] - 1];
      const ssize_t got = ::read(end.get(), buffer.data(), buffer.size());
      if (got > 0) {
        if (sink) sink(streams[i], std::string_view(buffer.data(), static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        end.reset();
      }
    }
  }
}

// Whether the child has ended by the deadline; it is left unreaped, so that its
// process group cannot be taken over by another one before it is killed.
bool endsBefore(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      return true;  // nothing to wait for: waitProcess reports it
    }
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kWaitPoll, deadline - now));
  }
}

void endChild(pid_t pid, const ProcessOptions& options) {
  const pid_t target = options.ownGroup ? -pid : pid;
  if (options.ending == Ending::TermThenKill) {
    ::kill(target, SIGTERM);
    endsBefore(pid, Clock::now() + options.gracePeriod);
  }
  ::kill(target, SIGKILL);  // what is left of the group, the ended child kept as a zombie
}

}  // namespace

ProcessOptions ProcessOptions::shell(const std::string& line, const std::string& shell) {
  ProcessOptions options;
  options.program = shell;
  options.arguments = {"sh", "-c", line};
  return options;
}

StartedProcess startProcess(const ProcessOptions& options) {
  StartedProcess started;
  Plan plan;
  pid_t pid = -1;
  int error = makePlan(options, plan);
  // Under a guard an interrupt may not slip between the start and the watch.
  const bool guarded = interruptGuardActive();
  const bool watched = guarded && options.endsOnInterrupt;
  if (guarded) plan.ownGroup = true;
  const sigset_t interrupts = interruptSignals();
  sigset_t previous;
  if (watched) pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  // After an interrupt no child that it would end is started at all: one started and
  // ended at once may already have done its first steps.
  if (error == 0 && watched && interrupted()) error = EINTR;
  if (error == 0) error = options.ignoredSignals.empty() ? spawnChild(plan, pid) : forkChild(plan, pid);
  if (error == 0 && watched) watchInterruptibleChild(pid);
  if (watched) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) {
    started.startError = error;
    return started;
  }
  started.pid = pid;
  started.output = std::move(plan.readEnds[1]);
  started.error = std::move(plan.readEnds[2]);
  return started;  // the plan takes the write ends with it: end of file comes when the child's holders close
}

ProcessResult waitProcess(pid_t pid) {
  ProcessResult result;
  result.pid = pid;
  int status = 0;
  pid_t waited;
  // Ended but not reaped yet: what is left of a group cut by an interrupt goes first.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
  }
  releaseInterruptibleChild(pid);
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited == -1) {
    result.waitError = errno;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult runProcess(const ProcessOptions& options, const OutputSink& sink) {
  std::optional<Clock::time_point> deadline;
  if (options.timeLimit) deadline = Clock::now() + *options.timeLimit;
  StartedProcess child = startProcess(options);
  if (child.startError != 0) {
    ProcessResult result;
    result.startError = child.startError;
    return result;
  }
  bool timedOut = false;
  // Ends the run once reading is over, also when the sink throws: the pipes are
  // closed before the wait, so that a child writing into them is not waited for in vain.
  const auto finish = [&] {
    if (!timedOut) {
      child.output.reset();
      child.error.reset();
      if (deadline) timedOut = !endsBefore(child.pid, *deadline);
    }
    // Ended before its pipes close, so that it goes by the ending's signal, not by a
    // write into a pipe nobody reads.
    if (timedOut) endChild(child.pid, options);
    child.output.reset();
    child.error.reset();
    ProcessResult result = waitProcess(child.pid);
    result.timedOut = timedOut;
    return result;
  };
  try {
    timedOut = !readOutput(child, deadline, sink);
  } catch (...) {
    finish();
    throw;
  }
  return finish();
}

ProcessResult runProcessToString(const ProcessOptions& options, std::string& output, size_t bound) {
  size_t taken = 0;
  bool truncated = false;
  ProcessResult result = runProcess(options, [&](int, std::string_view data) {
    const size_t room = bound - taken;
    if (data.size() > room) truncated = true;
    data = data.substr(0, room);
    output.append(data);
    taken += data.size();
  });
  result.outputTruncated = truncated;
  return result;
}

sigset_t currentSignalMask() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);  // cannot fail: only the current mask is read
  return mask;
}

}  // namespace velmora::agent
