#pragma once
// Runs a diagnostics command through the shell with its output sent to a target.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "agent/fs/unique_fd.h"
#include "agent/process/process.h"

namespace velmora::configure {

// The target that copies the command's output to standard output.
inline constexpr const char* kPopenToStdout = "STDOUT";

// How long one command of a collection may run: far longer than any command of a
// healthy host takes, and an end for one that blocks (a FIFO nobody writes, a dead
// network mount), so that every collection ends.
inline constexpr std::chrono::milliseconds kCommandTimeLimit = std::chrono::minutes(5);

// The line that ends a section whose command ran past its time limit:
// "<command>: cut after <seconds> s".
std::string timeCutLine(const std::string& command, std::chrono::milliseconds limit);

// Runs the command line with `sh -c` and waits for it, standard input on the null
// device. The target is a file path (the output and error output of the whole command
// line appended to it; the path goes into the command line as one quoted word),
// kPopenToStdout, or empty (output read and discarded, so a talkative command is never
// cut off). Past the time limit the shell's process group is killed and, with a file
// target, the file ends with the timeCutLine. When the command cannot be started, says
// "ERROR executing command: <command>" on err. Callers quote every value they place
// into the command line.
void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err,
                     std::chrono::milliseconds timeLimit = kCommandTimeLimit);

// The same for a target file that is a section of a collection, at most budget bytes
// long: the command's output and error output are appended by this process (the
// target opened without following a link) until the file holds budget bytes; then
// the line kSectionCutLine ends it and the command is cut off (its pipe closed). A
// target that holds budget bytes already runs nothing. The file is opened exclusively
// of links and FIFOs; when it cannot be, says "ERROR opening <target>: <reason>".
// The time cut line names `shown`, or the command line when that is empty.
void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err, std::uint64_t budget,
                     std::chrono::milliseconds timeLimit = kCommandTimeLimit, const std::string& shown = "");

// The most a section of a collection (one of its text files, a copied or listed set)
// may hold: far more than any real host gives, far less than a planted tree could.
inline constexpr std::uint64_t kSectionByteBudget = std::uint64_t{64} << 20;

// The line that ends a section cut at its budget.
inline constexpr const char* kSectionCutLine =
    "-------- the rest of this section was cut: it is over its size --------\n";

// A section file opened for appending (O_APPEND, created 0666 less the umask as the
// shell's ">>" does, emptied first when `empty`), never through a link at its name and
// a regular file only; size is what it holds at the open. Without fd, error says why.
struct SectionFile {
  agent::UniqueFd fd;
  std::uint64_t size = 0;
  int error = 0;
};
SectionFile openSectionFile(const std::string& path, bool empty = false);

// What a child run into a section gave: its result, unless it was cut at the budget.
// A child ended at its time limit gives a result that says timedOut.
struct SectionRun {
  agent::ProcessResult result;
  bool cut = false;
};

// Runs the child (its output, and its error output when that is a pipe too) and appends
// what it writes to the section until the section holds budget bytes; the first byte
// past them is not written: the line kSectionCutLine ends the section and the pipes
// close, so that the child ends at its next write (SIGPIPE), and it is waited for. A
// section that holds budget bytes already starts nothing and counts as cut (its line
// came with what filled it). A failed write (a full disk) loses that piece, never the run.
// A child ended at its time limit (options.timeLimit) ends the section with the
// timeCutLine naming `shown`, on a line of its own.
SectionRun runIntoSection(const agent::ProcessOptions& options, SectionFile& section, std::uint64_t budget,
                          const std::string& shown);

// The options of a collection command: `sh -c line` with standard input on the null
// device, leading a process group of its own, which is killed at the time limit, so
// that the limit ends what the shell started too. Under an interrupt guard every
// child leads its own group, and one that read the tool's terminal from there would
// be stopped (SIGTTIN) for good: none is given the terminal.
agent::ProcessOptions collectionCommandOptions(const std::string& line, std::chrono::milliseconds timeLimit);

}  // namespace velmora::configure
