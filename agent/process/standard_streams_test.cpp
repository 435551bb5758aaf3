/*
 * Tests prepareStandardStreams in forked children, which may close standard descriptors or change
 * SIGPIPE's disposition without touching the test process. inChild gathers each child's failed
 * checks as text and returns it to the parent through a pipe; the parent expects an empty string.
 */
#include "agent/process/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/emulation.h"

namespace velmora::agent {
namespace {

// Runs body in a forked child (which may close its standard descriptors) and returns
// what it reported: empty when every check held. The report travels through a pipe
// made while the standard descriptors are still open, so it is above them.
std::string inChild(const std::function<void(std::string& failures)>& body) {
  int report[2];
  // Close-on-exec keeps the report pipe out of programs a child spawns, such as the shell in the
  // last test.
  if (::pipe2(report, O_CLOEXEC) != 0) return "pipe2 failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    std::string failures;
    body(failures);
    // The child exits 0 either way, so a non-empty report alone marks failed checks.
    if (!failures.empty()) [[maybe_unused]]
      ssize_t n = ::write(report[1], failures.data(), failures.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failures;
  char buffer[512];
  // Reads until end of file, which comes once the child exits, because the parent has already
  // closed its own write end.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Catches a child ended by a signal (for example SIGPIPE) or a crash, whose report may be empty.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += "the child did not end normally; ";
  return failures;
}

void check(std::string& failures, bool held, const std::string& what) {
  if (!held) failures += what + "; ";
}

TEST(StandardStreams, ClosedDescriptorsAreHeldButStayUnusable) {
  // Every combination of closed standard descriptors.
  for (int closed = 1; closed < 8; ++closed) {
    SCOPED_TRACE(closed);
    EXPECT_EQ(inChild([closed](std::string& failures) {
                for (int fd = 0; fd < 3; ++fd)
                  if (closed & (1 << fd)) ::close(fd);
                prepareStandardStreams();
                const int file = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
                // The next opened file must land above the standard descriptors.
                check(failures, file > STDERR_FILENO, "a file took descriptor " + std::to_string(file));
                char byte = 'x';
                for (int fd = 0; fd < 3; ++fd) {
                  const bool wasClosed = closed & (1 << fd);
                  errno = 0;
                  // Each descriptor is used the way opposite to how the null device is opened, so
                  // a filled slot still fails with EBADF.
                  const ssize_t n = fd == STDIN_FILENO ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
                  // Results on descriptors that stayed open are not judged.
                  if (wasClosed)
                    check(failures, n == -1 && errno == EBADF, "descriptor " + std::to_string(fd) + " is usable");
                }
              }),
              "");
  }
}

TEST(StandardStreams, OpenDescriptorsAreLeftAsTheyAre) {
  EXPECT_EQ(inChild([](std::string& failures) {
              int pipeFds[2];
              check(failures, ::pipe(pipeFds) == 0, "pipe");
              ::dup2(pipeFds[1], STDOUT_FILENO);
              // Standard output is now the pipe's write end, which must survive the call.
              prepareStandardStreams();
              check(failures, ::write(STDOUT_FILENO, "ok", 2) == 2, "standard output was replaced");
              char text[2] = {};
              check(failures, ::read(pipeFds[0], text, 2) == 2 && std::string(text, 2) == "ok",
                    "the output went elsewhere");
            }),
            "");
}

TEST(StandardStreams, AWriteToAPipeWithoutReaderFailsWithEpipe) {
  EXPECT_EQ(inChild([](std::string& failures) {
              ::signal(SIGPIPE, SIG_DFL);
              // The default action is set first, so surviving the write shows the call changed it.
              prepareStandardStreams();
              int pipeFds[2];
              check(failures, ::pipe(pipeFds) == 0, "pipe");
              ::close(pipeFds[0]);
              errno = 0;
              check(failures, ::write(pipeFds[1], "x", 1) == -1 && errno == EPIPE, "the write did not fail with EPIPE");
              // Reaching the check at all means the raised signal did not end the child.
              check(failures, ::raise(SIGPIPE) == 0, "a SIGPIPE sent to the process ended it");
            }),
            "");
}

// Children start with SIGPIPE's default action, as from a shell: an ignored signal
// would be inherited across exec.
TEST(StandardStreams, ProgramsStartedAfterwardsHaveTheDefaultSigpipe) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user handles the child's signals itself";
  EXPECT_EQ(inChild([](std::string& failures) {
              ::signal(SIGPIPE, SIG_IGN);
              // Starting from ignored shows the call replaces SIG_IGN with a caught handler, which
              // exec resets.
              prepareStandardStreams();
              // The shell signals itself; exit 0 is reached only if SIGPIPE does not kill it.
              char sh[] = "sh", dashC[] = "-c", line[] = "kill -PIPE $$; exit 0";
              char* argv[] = {sh, dashC, line, nullptr};
              pid_t child = -1;
              check(failures, ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) == 0, "posix_spawn");
              int status = 0;
              ::waitpid(child, &status, 0);
              check(failures, WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE,
                    "the child's SIGPIPE is not the default");
            }),
            "");
}

}  // namespace
}  // namespace velmora::agent
