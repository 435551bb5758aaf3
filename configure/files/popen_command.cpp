#include "configure/files/popen_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "agent/fs/unique_fd.h"
#include "agent/host/shell_quote.h"
#include "agent/process/process.h"
#include "configure/files/fd_copy.h"

namespace velmora::configure {

std::string timeCutLine(const std::string& command, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    seconds += "." + fraction;
  }
  return command + ": cut after " + seconds + " s\n";
}

agent::ProcessOptions collectionCommandOptions(const std::string& line, std::chrono::milliseconds timeLimit) {
  agent::ProcessOptions options = agent::ProcessOptions::shell(line);
  options.input = agent::ChildStream::null();
  options.timeLimit = timeLimit;
  options.ownGroup = true;
  return options;
}

void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err,
                     std::chrono::milliseconds timeLimit) {
  const bool toStdout = target == kPopenToStdout;
  const bool toFile = !target.empty() && !toStdout;
  std::string line = command;
  // Grouped, so that every part of a list or pipeline writes to the target, not the last only.
  if (toFile) line = "{ " + command + "\n} >> " + agent::shellQuote(target) + " 2>&1";
  agent::ProcessOptions options = collectionCommandOptions(line, timeLimit);
  options.output = agent::ChildStream::pipe();
  options.signalMask = agent::currentSignalMask();
  // The child's error output goes to the process's descriptor 2: the buffers go first.
  std::cout.flush();
  std::fflush(stdout);
  // Read to the end either way: a command whose pipe is closed early dies of SIGPIPE.
  const agent::ProcessResult result = agent::runProcess(options, [&](int, std::string_view data) {
    if (toStdout) std::fwrite(data.data(), 1, data.size(), stdout);
  });
  if (toStdout) std::fflush(stdout);
  if (!result.started() && result.startError != EINTR) err << "ERROR executing command: " << line << '\n';
  if (result.timedOut && toFile) {
    // After what the shell's group wrote: the group was killed before its pipe closed.
    SectionFile section = openSectionFile(target);
    const std::string cut = timeCutLine(command, timeLimit);
    if (section.fd) writeFdFully(section.fd.get(), cut.data(), cut.size());
  }
}

namespace {

// Thrown by the sink to end the run once the section is full: the pipe is closed and
// the command dies of SIGPIPE at its next write.
struct SectionFull {};

}  // namespace

SectionFile openSectionFile(const std::string& path, bool empty) {
  SectionFile section;
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (empty ? O_TRUNC : 0);
  section.fd.reset(::open(path.c_str(), flags, 0666));
  struct stat st {};
  if (!section.fd || ::fstat(section.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    section.error = section.fd ? EINVAL : errno;
    section.fd.reset();
    return section;
  }
  section.size = static_cast<std::uint64_t>(st.st_size);
  return section;
}

SectionRun runIntoSection(const agent::ProcessOptions& options, SectionFile& section, std::uint64_t budget,
                          const std::string& shown) {
  SectionRun run;
  if (section.size >= budget) {
    run.cut = true;  // its line came with what filled it
    return run;
  }
  bool lineOpen = false;  // what was written last does not end a line
  try {
    run.result = agent::runProcess(options, [&](int, std::string_view data) {
      const size_t room = static_cast<size_t>(std::min<std::uint64_t>(budget - section.size, data.size()));
      if (!writeFdFully(section.fd.get(), data.data(), room)) return;  // a full disk loses the section, not the run
      section.size += room;
      if (room > 0) lineOpen = data[room - 1] != '\n';
      if (room < data.size()) throw SectionFull{};
    });
  } catch (const SectionFull&) {
    run.cut = true;
    const std::string line = std::string(section.size > 0 ? "\n" : "") + kSectionCutLine;
    writeFdFully(section.fd.get(), line.data(), line.size());
    return run;
  }
  if (run.result.timedOut) {
    // Not counted in the budget: it is the one line that says why the section ends.
    const std::string line = (lineOpen ? "\n" : "") + timeCutLine(shown, *options.timeLimit);
    writeFdFully(section.fd.get(), line.data(), line.size());
  }
  return run;
}

void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err, std::uint64_t budget,
                     std::chrono::milliseconds timeLimit, const std::string& shown) {
  SectionFile section = openSectionFile(target);
  if (!section.fd) {
    err << "ERROR opening " << target << ": " << std::strerror(section.error) << '\n';
    return;
  }
  if (section.size >= budget) return;
  const std::string line = "{ " + command + "\n} 2>&1";
  agent::ProcessOptions options = collectionCommandOptions(line, timeLimit);
  options.output = agent::ChildStream::pipe();
  options.signalMask = agent::currentSignalMask();
  std::cout.flush();
  std::fflush(stdout);
  const SectionRun run = runIntoSection(options, section, budget, shown.empty() ? command : shown);
  if (!run.cut && !run.result.started() && run.result.startError != EINTR)
    err << "ERROR executing command: " << line << '\n';
}

}  // namespace velmora::configure
