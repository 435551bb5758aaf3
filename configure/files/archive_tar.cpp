#include "configure/files/archive_tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "agent/host/shell_quote.h"
#include "agent/host/unique_fd.h"

namespace velmora::configure {

TarResult createTarArchive(const std::filesystem::path& workDir, const std::string& name,
                           const std::filesystem::path& archive, const TarOptions& options) {
  TarResult result;
  // Without O_CLOEXEC: inherited by tar, which reopens it as /dev/fd/<n>.
  agent::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) return result;
  if (::fchmod(fd.get(), options.mode) == 0) {
    const std::string command = "tar --sparse -C " + agent::shellQuote(workDir.string()) +
                                (options.listFiles ? " -czvf" : " -czf") + " /dev/fd/" + std::to_string(fd.get()) +
                                " " + agent::shellQuote(name);
    std::cout.flush();  // tar lists to the process's standard output: what is buffered goes first
    result.status = std::system(command.c_str());
    result.made = result.status != -1 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
  }
  if (fd.close() != 0) result.made = false;
  if (!result.made) ::unlink(archive.c_str());
  return result;
}

}  // namespace velmora::configure
