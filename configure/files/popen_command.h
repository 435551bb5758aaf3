#pragma once
// Runs a diagnostics command through the shell with its output sent to a target.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "agent/fs/unique_fd.h"
#include "agent/process/process.h"

namespace velmora::configure {

// The target that copies the command's output to standard output.
inline constexpr const char* kPopenToStdout = "STDOUT";

// Runs the command line with `sh -c` and waits for it. The target is a file path
// (the output and error output of the whole command line appended to it; the path
// goes into the command line as one quoted word), kPopenToStdout, or empty (output read and discarded, so a
// talkative command is never cut off). When the command cannot be started, says
// "ERROR executing command: <command>" on err. Callers quote every value they place
// into the command line.
void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err);

// The same for a target file that is a section of a collection, at most budget bytes
// long: the command's output and error output are appended by this process (the
// target opened without following a link) until the file holds budget bytes; then
// the line kSectionCutLine ends it and the command is cut off (its pipe closed). A
// target that holds budget bytes already runs nothing. The file is opened exclusively
// of links and FIFOs; when it cannot be, says "ERROR opening <target>: <reason>".
void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err, std::uint64_t budget);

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

// What a child run into a section gave: its result, unless it was cut.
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
SectionRun runIntoSection(const agent::ProcessOptions& options, SectionFile& section, std::uint64_t budget);

}  // namespace velmora::configure
