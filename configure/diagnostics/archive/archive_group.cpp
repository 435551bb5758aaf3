/*
 * Resolves a group name with the reentrant getgrnam_r and calls setgid with its id. If either step
 * fails, the message goes to the given stream and the process keeps its current group.
 */
#include "configure/diagnostics/archive/archive_group.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::configure {
namespace {

constexpr size_t kFirstBuffer = 1024;
constexpr size_t kBufferLimit = 8 * 1024 * 1024;  // the largest buffer tried is half of it

// The group's id, or nothing when it is unknown or the lookup fails.
bool lookUpGroup(const std::string& name, gid_t& gid) {
  std::vector<char> buffer(kFirstBuffer);
  group entry{};
  group* found = nullptr;
  int error;
  // On ERANGE the buffer doubles from 1024 bytes while twice its size stays under 8 MiB. It
  // therefore stops at 4 MiB, and a further ERANGE fails the lookup.
  while ((error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() * 2 < kBufferLimit)
    buffer.resize(buffer.size() * 2);
  // Error zero with a null result means the group does not exist.
  if (error != 0 || found == nullptr || entry.gr_gid == static_cast<gid_t>(-1)) return false;
  gid = entry.gr_gid;
  return true;
}

}  // namespace

bool switchToGroup(const std::string& name, std::ostream& err) {
  gid_t gid = 0;
  if (!lookUpGroup(name, gid)) {
    err << "could not resolve GID for group " << name << ", collecting data using current GID (" << ::getgid() << ")\n";
    return false;
  }
  if (::setgid(gid) != 0) {
    const int error = errno;
    err << "could not switch to GID " << gid << " - " << name << " (error: " << std::strerror(error)
        << "), collecting data using current GID (" << ::getgid() << ")\n";
    return false;
  }
  return true;
}

}  // namespace velmora::configure
