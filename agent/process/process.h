#pragma once
// Starts child processes: the one place where the tools fork, spawn or exec. A child
// is described by one ProcessOptions and ends in one ProcessResult.
//
// What each call form of the tools gives its child, one row per call form (shell
// forms run /bin/sh with "sh" "-c" <line>; "the tool's" means this process's own):
//
// clang-format off
// runShellCommand, commandSucceeds (agent/process/shell_command.cpp)
//   environment  the process's without "LD_PRELOAD=" entries; PATH the process's (absolute folders only since start-up)
//   signals      every disposition default, empty mask
//   descriptors  0 and 2 on /dev/null, 1 a pipe; what the tool holds without close-on-exec passes on
//   output       read into the caller's string in fgets pieces (a newline or 1023 bytes), each up to its first zero
//                byte; commandSucceeds appends " 2>/dev/null" to the line and drops the output
//   time limit   none, or the shell leads its own group, SIGKILLed with it at the limit (what was read stays); the
//                collections' queries (getent, the C library's version) take the collection's limit
//   status       exit code 0 to 255; -1 for a signal, the limit, a failed start or wait (errno set)
// runCommand, runListing, commandExists (configure/diagnostics/forensic/forensic_command.cpp)
//   as runShellCommand with a limit; with a section file the line's last command writes to descriptor 9, a dup of
//   the pipe (the rest to /dev/null), and the tool appends the pipe to the file it opened, up to the section budget
//   (runIntoSection, configure/files/popen_command.h: past it a cut line, the pipe closed); else the pipe is dropped
//   time limit   the collection's (kCommandTimeLimit, 5 minutes, unless its caller gives one): the shell leads its own
//                group, SIGKILLed with it at the limit; the section file then ends with "<command>: cut after N s"
//   status       exit code 0 to 255; -1 for a signal or a failed wait; EFBIG for a cut section; ETIME past the limit;
//                a failed start (or open of the section file) is logged and gives 1627
// controlServices (configure/servicectl/service_control.cpp)
//   environment  the process's with PATH replaced by childSearchPath (left out when unset); LD_PRELOAD kept
//   signals      SIGHUP and SIGPIPE ignored, all others default; mask the tool's without SIGINT, SIGTERM and SIGHUP;
//                the tool itself ignores SIGHUP while the command runs unless it holds it or an interrupt guard
//                lives; the shell leads its own group (no interrupt from the terminal cuts it), never cut by a guard
//   descriptors  0 the tool's; 1 and 2 the tool's when the handler's stream is the process's own (std::cout,
//                std::cerr), else each a pipe; nothing else
//   output       the tool's descriptors straight (its stdio buffers flushed first); a pipe is passed on to the
//                handler's stream as it comes, each piece flushed
//   time limit   none
//   status       exit code; a signal, or a shell that did not start, gives 1627
// runPopenCommand (configure/files/popen_command.cpp)
//   environment  the process's, unchanged
//   signals      every disposition default; the tool's mask
//   descriptors  0 on /dev/null, 2 the tool's, 1 a pipe, nothing else
//   output       a file target goes into the line ("{ line\n} >> <target> 2>&1"), or with a budget the tool appends
//                the pipe ("{ line\n} 2>&1") to the target up to it (runIntoSection); "STDOUT": the pipe is copied to
//                stdout (std::cout and stdout flushed first); empty: the pipe is read and dropped
//   time limit   the collection's (kCommandTimeLimit, 5 minutes, unless its caller gives one): the shell leads its own
//                group, SIGKILLed with it at the limit; a file target then ends with "<command>: cut after N s"
//   status       not looked at; a failed start says "ERROR executing command: <line>" on err
// listHeldFolder (configure/files/held_listing.cpp): `ls <options> /proc/self/fd/N/` of one held folder
//   as runPopenCommand with a section budget (the tool appends "{ line\n} 2>&1" to the section), and descriptor N,
//   the folder the tool holds, kept under its number; the tree listings' walk runs one per folder, each with what
//   is left of the listing's time limit
// tar (configure/files/archive_tar.cpp)
//   environment  the process's, unchanged
//   signals      every disposition default; the tool's mask; without a listing the tool ignores SIGINT and SIGQUIT
//                while tar runs (as std::system), so that an interrupt from the terminal ends tar only
//   descriptors  0 to 2 the tool's (1 a pipe when listing); the new archive's descriptor N, close-on-exec in the tool
//                and named "/dev/fd/N" in the line; nothing else
//   output       the -v listing through the pipe to the caller's stream (a failed write loses only the listing);
//                without a listing tar's descriptor 1 is the tool's
//   time limit   none
//   status       as a wait status (exit code << 8, or the signal; -1 when it did not start); the archive counts
//                when tar exited with 0
// runCommandWithSigchild (configure/diagnostics/forensic/forensic_command.cpp)
//   environment  the process's without "LD_PRELOAD="; argv[0] the shell's path
//   signals      every disposition default; mask the tool's without SIGCHLD
//   descriptors  0 on /dev/null; 1 and 2 the tool's, or each a pipe when the caller takes the output; what else the
//                tool holds without close-on-exec passes on
//   output       straight to the tool's descriptors, or the pipes' pieces to the caller as they come
//   time limit   none, or the caller's (the SHA-256 pass: a minute past its timeout program's 45 minutes): the shell
//                leads its own group, SIGKILLed with it at the limit
//   status       exit code, -1 for a signal, the limit or a failed wait, nothing (logged) when it could not be started
// clang-format on
//
// Every child of this module starts with only descriptors 0 to 2 and keptDescriptors
// open (unless closeOtherDescriptors is false), with every signal disposition at its
// default but for ignoredSignals (a spawned child also keeps the C library's two
// reserved signals, 32 and 33, ignored: posix_spawn leaves them so), and with an
// empty signal mask unless one is given. While an InterruptGuard lives
// (agent/process/interrupt_guard.h) every child leads its own process group, and one
// that may be cut (endsOnInterrupt) is ended with its group by SIGINT, SIGTERM or
// SIGHUP; after one of them such a child is not started at all (startError EINTR),
// and the collections' runners say nothing of it: the run ends with its own line.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/fs/unique_fd.h"

namespace velmora::agent {

// Where one of the child's standard descriptors comes from.
struct ChildStream {
  enum class Kind {
    Inherit,     // this process's own descriptor of that number
    Null,        // /dev/null, opened for reading (0) or writing (1, 2)
    Pipe,        // a pipe this process reads (output and error only)
    Descriptor,  // a duplicate of `fd`
  };
  Kind kind = Kind::Inherit;
  int fd = -1;

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::Null, -1}; }
  static ChildStream pipe() { return {Kind::Pipe, -1}; }
  // Descriptors 0 to 2 are set up in their order, so a descriptor below 3 given for a
  // later one means what the earlier ones made of it (as the shell's 2>&1).
  static ChildStream descriptor(int fd) { return {Kind::Descriptor, fd}; }
};

// How a child that ran past its time limit is ended. Either way the signal goes to
// its whole process group when it leads one (ownGroup), else to the child alone.
enum class Ending {
  Kill,          // SIGKILL at once
  TermThenKill,  // SIGTERM, then SIGKILL once the child has ended or the grace period passed
};

struct ProcessOptions {
  // The file executed, as given (PATH is not searched), and the argument vector,
  // argv[0] included.
  std::string program;
  std::vector<std::string> arguments;

  // The environment passed on: the process's own (environ) unless one is given.
  std::optional<std::vector<std::string>> environment;
  bool dropPreload = false;  // leave out every entry that begins with "LD_PRELOAD="
  bool replacePath = false;  // PATH becomes `path`, or is left out when that is unset
  std::optional<std::string> path;

  ChildStream input;
  ChildStream output;
  ChildStream error;
  // Further descriptors open in the child under their own numbers (close-on-exec or
  // not here), for hand-offs as "/dev/fd/N". Every other descriptor is closed, unless
  // closeOtherDescriptors is false: then those this process holds without
  // close-on-exec pass on as well.
  std::vector<int> keptDescriptors;
  bool closeOtherDescriptors = true;

  // Applied by runProcess: past it the child is ended (`ending`) and the result says
  // timedOut. Without one the run lasts as long as the child and its output do.
  std::optional<std::chrono::milliseconds> timeLimit;
  Ending ending = Ending::Kill;
  std::chrono::milliseconds gracePeriod{1000};
  bool ownGroup = false;  // the child leads a new process group
  // Under an InterruptGuard: whether an interrupt ends the child and its group. False
  // for a step that must not be cut (a service stop): it is waited for.
  bool endsOnInterrupt = true;

  // Signals the child starts ignoring; every other disposition is the default.
  // posix_spawn can pass an ignored signal on only by ignoring it in this process,
  // which would discard one pending here, so such a child is started with fork.
  std::vector<int> ignoredSignals;
  // The child's signal mask; empty unless given.
  std::optional<sigset_t> signalMask;

  // `shell` -c line, with argv[0] "sh".
  static ProcessOptions shell(const std::string& line, const std::string& shell = "/bin/sh");
};

struct ProcessResult {
  pid_t pid = -1;      // the child's id (for log lines); -1 when it did not start
  int startError = 0;  // errno of a start that failed (the child did not run)
  int waitError = 0;   // errno of a failed wait
  bool timedOut = false;
  int exitCode = -1;             // 0 to 255 when it exited
  int signal = 0;                // the signal that ended it
  bool outputTruncated = false;  // runProcessToString dropped what was past its bound

  bool started() const { return startError == 0; }
  bool exited() const { return exitCode >= 0; }
  // The exit code of a child that exited within its limit, else -1.
  int status() const { return timedOut ? -1 : exitCode; }
};

// A child started without waiting: the read ends of its piped streams and its id.
// The caller reads and closes the pipes and reaps the child with waitProcess.
struct StartedProcess {
  pid_t pid = -1;
  int startError = 0;
  UniqueFd output;
  UniqueFd error;
};

// Receives what the child writes on a piped stream: 1 or 2, and the bytes.
using OutputSink = std::function<void(int stream, std::string_view data)>;

// Starts the child; the time limit is not applied. Never throws but for memory.
StartedProcess startProcess(const ProcessOptions& options);

// Waits for the child's end, retrying on EINTR, and decodes its status.
ProcessResult waitProcess(pid_t pid);

// Starts the child, passes what it writes on its piped streams to the sink as it
// comes (drops it without one) until each of them is closed, and waits for the
// child, all within the time limit when there is one. An exception from the sink
// closes the pipes and reaps the child before it leaves.
ProcessResult runProcess(const ProcessOptions& options, const OutputSink& sink = {});

// runProcess with the piped streams appended to output (not cleared first). Past
// `bound` bytes the rest is read and dropped, so the child is not cut off.
ProcessResult runProcessToString(const ProcessOptions& options, std::string& output, size_t bound = SIZE_MAX);

// This thread's signal mask, for a child that is to start with it (signalMask).
sigset_t currentSignalMask();

}  // namespace velmora::agent
