#include "configure/files/archive_tar.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <ostream>

#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/shell_quote.h"
#include "agent/process/interrupt_guard.h"
#include "agent/process/process.h"

namespace velmora::configure {
namespace {

// The child's end as a wait status (what std::system returns): -1 when it never ran.
int waitStatus(const agent::ProcessResult& result) {
  if (!result.started() || result.waitError != 0) return -1;
  return result.exited() ? W_EXITCODE(result.exitCode, 0) : W_EXITCODE(0, result.signal);
}

// When active, ignores SIGINT and SIGQUIT in the tool for its lifetime, as std::system
// does while its command runs: an interrupt from the terminal ends tar (a child starts
// with the default actions), and the tool goes on to report it and remove what tar left.
class TerminalSignalsIgnored {
 public:
  explicit TerminalSignalsIgnored(bool active) {
    if (!active) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kCount; ++i) replaced_[i] = ::sigaction(kSignals[i], &ignore, &old_[i]) == 0;
  }
  ~TerminalSignalsIgnored() {
    for (size_t i = 0; i < kCount; ++i) {
      if (replaced_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
    }
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGQUIT};
  static constexpr size_t kCount = std::size(kSignals);
  struct sigaction old_[kCount] {};
  bool replaced_[kCount] = {};
};

}  // namespace

TarResult createTarArchive(int folderFd, const std::string& name, const std::string& archiveName,
                           const TarOptions& options) {
  TarResult result;
  // Close-on-exec: only tar is handed it, as /dev/fd/<n>, with the folder it archives.
  agent::UniqueFd fd(
      ::openat(folderFd, archiveName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return result;
  struct stat created {};
  if (::fstat(fd.get(), &created) == 0 && ::fchmod(fd.get(), options.mode) == 0) {
    const std::string command = "tar --sparse -C /dev/fd/" + std::to_string(folderFd) +
                                (options.listing != nullptr ? " -czvf" : " -czf") + " /dev/fd/" +
                                std::to_string(fd.get()) + " " + agent::shellQuote(name);
    agent::ProcessOptions tar = agent::ProcessOptions::shell(command);
    tar.keptDescriptors = {folderFd, fd.get()};
    tar.signalMask = agent::currentSignalMask();
    agent::OutputSink copy;
    if (options.listing != nullptr) {
      tar.output = agent::ChildStream::pipe();
      // The pipe is read to its end whatever becomes of the copies, so tar never meets a closed pipe.
      copy = [&listing = *options.listing](int, std::string_view data) {
        listing.write(data.data(), static_cast<std::streamsize>(data.size()));
        listing.flush();
        listing.clear();  // a reader that has gone takes the progress, not the archive
      };
    }
    // Under an interrupt guard the tool decides: it ends tar and reports the interrupt.
    const TerminalSignalsIgnored interruptsGoToTar(options.listing == nullptr && !agent::interruptGuardActive());
    const agent::ProcessResult run = agent::runProcess(tar, copy);
    result.status = waitStatus(run);
    result.made = run.exited() && run.exitCode == 0;
  }
  if (fd.close() != 0) result.made = false;
  // What tar left is removed only while the name is still the file created.
  struct stat named {};
  if (!result.made && ::fstatat(folderFd, archiveName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == created.st_dev && named.st_ino == created.st_ino)
    ::unlinkat(folderFd, archiveName.c_str(), 0);
  return result;
}

TarResult createTarArchive(const std::filesystem::path& workDir, const std::string& name,
                           const std::filesystem::path& archive, const TarOptions& options) {
  const agent::UniqueFd folder = agent::openFolder(workDir);
  if (!folder) return {};
  if (archive.parent_path().lexically_normal() != workDir.lexically_normal()) {
    errno = EXDEV;
    return {};
  }
  return createTarArchive(folder.get(), name, archive.filename().string(), options);
}

}  // namespace velmora::configure
