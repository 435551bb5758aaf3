/*
 * Forks a child that gives up its supplementary groups, group and user, then runs the action. The
 * parent then either blocks in waitpid or polls with WNOHANG. The child's exit code is 126 when
 * giving up privileges failed, 1 when the action threw, and 0 otherwise.
 */
#include "testing/other_account.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace vhtest {

bool canActAsOtherAccount() { return ::geteuid() == 0; }

pid_t startAsOtherAccount(const std::function<void()>& action) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Order matters: setgroups and setgid need privilege, which setuid gives up, so they must come
  // first.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(126);
  try {
    action();
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

namespace {
// A child killed by SIGKILL (9) gives 128 + 9 = 137.
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
}  // namespace

bool otherAccountEnded(pid_t child, int& status) {
  int raw = 0;
  pid_t got;
  // Only EINTR is retried; any other error ends the loop with got at -1.
  while ((got = ::waitpid(child, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return false;
  status = got < 0 ? -1 : exitStatus(raw);
  return true;
}

int asOtherAccount(const std::function<void()>& action) {
  const pid_t child = startAsOtherAccount(action);
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatus(status);
}

}  // namespace vhtest
