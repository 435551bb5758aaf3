#pragma once
// How a long run (the support archive, the forensic pack) ends on SIGINT, SIGTERM or
// SIGHUP: cleanly, between its steps, never in the middle of one that must not be cut.
//
// While an InterruptGuard lives:
// - the three signals no longer end the process: a handler records the first one
//   (interruptSignal) and ends, with SIGKILL, the process group of every child that
//   is running and may be cut. Blocking reads return EINTR (the handler is installed
//   without SA_RESTART), so a question waiting for its answer returns at once;
// - every child the process module starts leads its own process group, so that an
//   interrupt from the terminal reaches the tool alone and the tool decides what
//   ends. A child that may be cut (ProcessOptions::endsOnInterrupt, the default) is
//   ended with all of its group when the interrupt arrives, or at once when it starts
//   after it; what its group left behind is killed before the child is reaped. A child
//   that must not be cut (a service stop or start) runs to its end;
// - the flow checks interrupted() between its steps (throwIfInterrupted gives it an
//   Interrupted exception), so that no step starts after the interrupt: its clean-up
//   (RAII: a folder removal, a service start) runs as the exception unwinds, and the
//   action ends with interruptStatus(), 128 plus the signal's number.
// Work in the process itself (a copy, an atomic replace) is never cut: the interrupt
// waits for the next check. One guard at a time; the destructor restores the previous
// dispositions, and a signal recorded stays recorded for the rest of the process.
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace velmora::agent {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The first of SIGINT, SIGTERM and SIGHUP that arrived under a guard, or 0.
int interruptSignal();
inline bool interrupted() { return interruptSignal() != 0; }
// 128 plus the signal's number: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
inline int interruptStatus(int signal) { return 128 + signal; }
// "SIGINT", "SIGTERM", "SIGHUP", else "signal <n>".
std::string interruptName(int signal);

// Thrown by throwIfInterrupted; carries the signal.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal) : std::runtime_error("interrupted by " + interruptName(signal)), signal_(signal) {}
  int signal() const { return signal_; }

 private:
  int signal_;
};

// The poll point of a flow: throws Interrupted once a signal has been recorded.
void throwIfInterrupted();

// One line from the descriptor, without its line end, for a question's answer: read a
// byte at a time, so that nothing past the line is taken from the descriptor, and at
// most maxKept bytes kept (the rest of a longer line is read and dropped). Each wait
// for input unblocks the three signals for the wait alone (ppoll), so an interrupt that
// arrives just before it ends it as surely as one during it, and the handler wakes a
// wait on any thread through a pipe of its own. False at the end of input
// before any byte, on a failed read, and once an interrupt has been recorded.
bool readLineUnlessInterrupted(int fd, std::string& line, size_t maxKept = 4096);

// For the process module: whether a guard lives now; registering a started child that
// may be cut (its own group leader) until it is reaped. The three signals are blocked
// by the caller around start and registration, so that none slips between them.
bool interruptGuardActive();
void watchInterruptibleChild(pid_t pid);
// Called once the child has ended and before it is reaped: after an interrupt, kills
// what is left of its group (a pipeline's other commands), then forgets the child.
void releaseInterruptibleChild(pid_t pid);
// The set of the three signals.
sigset_t interruptSignals();

}  // namespace velmora::agent
