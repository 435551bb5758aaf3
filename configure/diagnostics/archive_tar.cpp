/*
 * Creates the archive file itself, exclusively and without following a link, then has tar write
 * the gzip-compressed folder into it through the open descriptor, named to tar as /dev/fd/<n>.
 * When any step fails, the file is removed.
 */
#include "configure/diagnostics/archive_tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "agent/host/shell_quote.h"
#include "agent/host/unique_fd.h"

namespace velmora::configure {

bool createTarArchive(const std::filesystem::path& workDir, const std::string& name,
                      const std::filesystem::path& archive) {
  // Inherited by tar, which reopens it as /dev/fd/<n>.
  agent::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) return false;
  // Opened as 0600 and only then widened to 0640 with fchmod, which the umask does not affect, so
  // the group gets read access.
  bool made = ::fchmod(fd.get(), 0640) == 0;
  if (made) {
    const std::string command = "tar -C " + agent::shellQuote(workDir.string()) + " -czvf /dev/fd/" +
                                std::to_string(fd.get()) + " " + agent::shellQuote(name);
    // Flushed first, so that text this process buffered appears before tar's list of files on the
    // shared standard output.
    std::cout.flush();
    const int status = std::system(command.c_str());
    // -1 means no shell could be started; a tar killed by a signal fails WIFEXITED.
    made = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // A failed close also counts as a failure, so the file is then removed.
  if (fd.close() != 0) made = false;
  if (!made) ::unlink(archive.c_str());
  return made;
}

}  // namespace velmora::configure
