#include "configure/servicectl/service_control.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "agent/host/shell_quote.h"
#include "agent/process/interrupt_guard.h"
#include "agent/process/process.h"

namespace velmora::configure {
namespace {

constexpr const char* kService = "quorin";
constexpr const char* kDaemonUnit = "quorin-daemon";

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals that would end the tool between a stop and its start.
sigset_t heldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kHeldSignals) sigaddset(&set, s);
  return set;
}

// Where the command writes what is meant for one of the handler's streams: the
// process's own descriptor when the stream is the process's own, so that the service
// manager itself sees what is behind it (a terminal it prints for, a reader that has
// gone), else a pipe whose output passOn hands to the stream.
agent::ChildStream childStreamFor(const std::ostream& stream, const std::ostream& own) {
  return &stream == &own ? agent::ChildStream::inherit() : agent::ChildStream::pipe();
}

// Passes a piece of the command's output on to the stream as it comes.
void passOn(std::ostream& stream, std::string_view data) {
  stream.write(data.data(), static_cast<std::streamsize>(data.size()));
  stream.flush();
}

// Runs one command line with `/bin/sh -c` and waits for it. The shell starts with the
// hang-up signal ignored and the tool's mask without the held signals. SIGPIPE is
// ignored in it as well: it may write into the tool's standard output, which may be a
// pipe whose reader has gone, and a start must not end at a status line it prints. While
// it runs the tool ignores hang-ups too, unless a ServiceStop holds them: then one that
// arrives waits for the hold's end like the other held signals.
int runServiceCommand(const std::string& line, const ToolStreams& streams,
                      const std::optional<std::string>& searchPath) {
  sigset_t toolMask;
  pthread_sigmask(SIG_SETMASK, nullptr, &toolMask);
  sigset_t childMask = toolMask;
  for (int held : kHeldSignals) sigdelset(&childMask, held);
  // Under an interrupt guard a hang-up is recorded like the other interrupts.
  const bool hangUpHeld = sigismember(&toolMask, SIGHUP) == 1 || agent::interruptGuardActive();
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ignore.sa_flags = SA_RESTART;
  sigemptyset(&ignore.sa_mask);
  const bool replaced = !hangUpHeld && sigaction(SIGHUP, &ignore, &old) == 0;

  agent::ProcessOptions options = agent::ProcessOptions::shell(line);
  options.replacePath = true;
  options.path = agent::childSearchPath(searchPath);
  options.ignoredSignals = {SIGHUP, SIGPIPE};
  options.signalMask = childMask;
  // Never cut: its own group, which an interrupt from the terminal does not reach.
  options.ownGroup = true;
  options.endsOnInterrupt = false;
  options.output = childStreamFor(streams.out, std::cout);
  options.error = childStreamFor(streams.err, std::cerr);
  // The child may write to the process's descriptors: empty its buffers, whatever stream an action writes to.
  streams.out.flush();
  std::cout.flush();
  std::fflush(nullptr);
  const agent::ProcessResult result = agent::runProcess(
      options, [&](int stream, std::string_view data) { passOn(stream == 1 ? streams.out : streams.err, data); });
  if (replaced) sigaction(SIGHUP, &old, nullptr);
  if (!result.exited()) return kActionFailed;
  return result.exitCode;
}

}  // namespace

std::string findProgram(const std::string& name, const std::optional<std::string>& searchPath) {
  for (const std::string& dir : absoluteSearchDirs(agent::childSearchPath(searchPath))) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> serviceCommandLines(bool start, const std::string& systemctl) {
  const std::string service = kService;
  if (systemctl.empty()) return {"service " + service + (start ? " start" : " stop")};
  const std::string sc = agent::shellQuote(systemctl);
  if (start) return {sc + " start " + service};
  return {sc + " stop " + service, sc + " reset-failed " + kDaemonUnit};
}

int controlServices(bool start, const ToolStreams& streams, const std::optional<std::string>& searchPath) {
  const std::vector<std::string> lines = serviceCommandLines(start, findProgram("systemctl", searchPath));
  int status = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int result = runServiceCommand(lines[i], streams, searchPath);
    if (i == 0) status = result;  // what follows the stop is tidying up only
  }
  return status;
}

ServiceStop::ServiceStop(const ToolStreams& streams, std::optional<std::string> searchPath)
    : streams_(streams), searchPath_(std::move(searchPath)) {
  const sigset_t held = heldSignals();
  holding_ = pthread_sigmask(SIG_BLOCK, &held, &previousMask_) == 0;
  stopStatus_ = controlServices(false, streams_, searchPath_);
  pending_ = stopStatus_ == 0;
  if (!pending_) release();
}

ServiceStop::~ServiceStop() {
  if (!pending_) return;
  // Leaving without the start (an exception): the service must not stay stopped.
  if (start() != 0) streams_.err << "failed to start services\n";
}

int ServiceStop::start() {
  if (!pending_) return 0;
  pending_ = false;
  const int status = controlServices(true, streams_, searchPath_);
  if (const int held = heldInterrupt())
    streams_.err << "interrupted by " << agent::interruptName(held)
                 << " while the service was stopped: the action was completed first\n"
                 << std::flush;
  release();  // a held signal takes effect here
  return status;
}

int ServiceStop::heldInterrupt() const {
  if (!holding_) return 0;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return 0;
  for (int s : kHeldSignals) {
    if (sigismember(&pending, s) == 1 && sigismember(&previousMask_, s) != 1) return s;
  }
  return 0;
}

void ServiceStop::release() {
  if (holding_) pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  holding_ = false;
}

}  // namespace velmora::configure
