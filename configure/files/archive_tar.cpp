#include "configure/files/archive_tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "agent/host/shell_quote.h"
#include "agent/host/unique_fd.h"

namespace velmora::configure {
namespace {

// Runs the command with its standard output read through a pipe and copied to
// listing; returns the status pclose returns, -1 when it cannot be started. The pipe
// is read to its end whatever becomes of the copies, so tar never meets a closed pipe.
int runListing(const std::string& command, std::ostream& listing) {
  FILE* pipe = ::popen(command.c_str(), "re");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    listing.write(buffer, static_cast<std::streamsize>(n));
    listing.flush();
    listing.clear();  // a reader that has gone takes the progress, not the archive
  }
  return ::pclose(pipe);
}

}  // namespace

TarResult createTarArchive(const std::filesystem::path& workDir, const std::string& name,
                           const std::filesystem::path& archive, const TarOptions& options) {
  TarResult result;
  // Without O_CLOEXEC: inherited by tar, which reopens it as /dev/fd/<n>.
  agent::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) return result;
  if (::fchmod(fd.get(), options.mode) == 0) {
    const std::string command = "tar --sparse -C " + agent::shellQuote(workDir.string()) +
                                (options.listing != nullptr ? " -czvf" : " -czf") + " /dev/fd/" +
                                std::to_string(fd.get()) + " " + agent::shellQuote(name);
    result.status = options.listing != nullptr ? runListing(command, *options.listing) : std::system(command.c_str());
    result.made = result.status != -1 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
  }
  if (fd.close() != 0) result.made = false;
  if (!result.made) ::unlink(archive.c_str());
  return result;
}

}  // namespace velmora::configure
