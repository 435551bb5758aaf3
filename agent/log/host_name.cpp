/*
 * Looks up the machine's host name with gethostname() into a buffer sized from
 * sysconf(_SC_HOST_NAME_MAX), doubling the buffer on ENAMETOOLONG until it reaches 1024 bytes.
 * hostNameOr wraps that lookup and turns its std::runtime_error into the caller's fallback.
 */
#include "agent/log/host_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent {

std::string hostName() {
  static bool warned = false;
  errno = 0;
  long maximum = sysconf(_SC_HOST_NAME_MAX);
  if (maximum < 0) {
    const int error = errno;
    // Without a limit from sysconf, 64 bytes are assumed, and the static flag lets this be
    // reported only once per process.
    maximum = 64;
    if (!warned) {
      warned = true;  // set first, so that the warning's own line does not warn again
      VH_WARNING(kHelpersTag << "sysconf(_SC_HOST_NAME_MAX) has failed: " << strerror(error));
    }
  }
  std::vector<char> buffer(static_cast<size_t>(maximum) + 1, '\0');
  for (;;) {
    // One byte is kept back, so the name stays NUL-terminated even if gethostname truncates it.
    if (gethostname(buffer.data(), buffer.size() - 1) == 0) return std::string(buffer.data());
    // Starting from 65 bytes, the buffer grows to 130, 260, 520 and then 1040; once it is that
    // big, a further ENAMETOOLONG throws.
    if (errno != ENAMETOOLONG || buffer.size() >= 1024) {
      throw std::runtime_error(std::string("gethostname() has failed: ") + strerror(errno));
    }
    buffer.resize(buffer.size() * 2, '\0');
  }
}

std::string hostNameOr(const std::string& fallback) {
  try {
    return hostName();
  } catch (const std::runtime_error&) {
    return fallback;
  }
}

}  // namespace velmora::agent
