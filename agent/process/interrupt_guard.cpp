#include "agent/process/interrupt_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace velmora::agent {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSlots = 64;  // children running at one time; the flows run one

std::atomic<int> recorded{0};
std::atomic<bool> active{false};
// Group leaders that may be cut, 0 for a free slot. Lock-free atomics: the handler reads them.
std::array<std::atomic<pid_t>, kSlots> children{};
// Written by the handler, so that a wait for input on any thread sees the interrupt.
std::atomic<int> wakeRead{-1}, wakeWrite{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void endWatchedChildren() {
  for (std::atomic<pid_t>& slot : children) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
}

// Async-signal-safe: atomics, kill and write only; errno is the interrupted code's.
void recordInterrupt(int signal) {
  const int savedErrno = errno;
  int none = 0;
  recorded.compare_exchange_strong(none, signal);
  endWatchedChildren();
  if (const int fd = wakeWrite.load(); fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

struct sigaction previous[std::size(kSignals)];

}  // namespace

InterruptGuard::InterruptGuard() {
  struct sigaction action {};
  action.sa_handler = recordInterrupt;
  action.sa_flags = 0;  // no SA_RESTART: a read waiting for input returns
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  int ends[2];
  if (wakeRead.load() < 0 && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = ends[0];
    wakeWrite = ends[1];
  }
  if (!active.load()) {
    // A new run: what an earlier guard of this process recorded (a test program runs
    // many) is not this run's interrupt, and its wake byte is drained.
    recorded = 0;
    char byte;
    while (wakeRead.load() >= 0 && ::read(wakeRead.load(), &byte, 1) == 1) {
    }
  }
  active = true;
  // A signal the tool was started with ignored (SIGHUP under nohup, SIGINT in a
  // background job of a shell) stays ignored, as the caller chose.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, &previous[i]);
  }
}

InterruptGuard::~InterruptGuard() {
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  active = false;
}

int interruptSignal() { return recorded.load(); }

std::string interruptName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void throwIfInterrupted() {
  if (const int signal = interruptSignal()) throw Interrupted(signal);
}

bool interruptGuardActive() { return active.load(); }

void watchInterruptibleChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) break;
  }
  // Started after the interrupt: ended at once, like one that was running.
  if (interrupted()) ::kill(-pid, SIGKILL);
}

void releaseInterruptibleChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : children) {
    pid_t watched = pid;
    if (!slot.compare_exchange_strong(watched, 0)) continue;
    // The leader is not reaped yet, so its group id cannot belong to anyone else.
    if (interrupted()) ::kill(-pid, SIGKILL);
    return;
  }
}

bool readLineUnlessInterrupted(int fd, std::string& line, size_t maxKept) {
  line.clear();
  const sigset_t interrupts = interruptSignals();
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &interrupts, &before) != 0) return false;
  sigset_t open = before;  // the mask of the wait
  for (int s : kSignals) sigdelset(&open, s);
  bool answered = false, any = false;
  while (!interrupted()) {
    pollfd ready[2] = {{fd, POLLIN, 0}, {wakeRead.load(), POLLIN, 0}};
    if (::ppoll(ready, ready[1].fd >= 0 ? 2 : 1, nullptr, &open) == -1) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready[0].revents == 0) continue;  // woken by an interrupt
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got == -1 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      answered = got == 0 && any;  // a last line without its line end counts
      break;
    }
    any = true;
    if (c == '\n') {
      answered = true;
      break;
    }
    if (line.size() < maxKept) line += c;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return answered && !interrupted();
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace velmora::agent
