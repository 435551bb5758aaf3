/*
 * Forks to run a test body in a child process and checks waitpid every 5 ms until the child ends
 * or the timeout passes, then folds the wait status into one integer. holdStandardInput swaps
 * descriptor 0 for a pipe that already holds the given text.
 */
#include "testing/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace vhtest {

int runInChild(const std::function<int()>& body, double timeoutSeconds) {
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t pid = fork();
  if (pid == -1) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // Stays 125 when body throws, because status is assigned only after a normal return.
    int status = 125;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "child: unknown exception\n");
    }
    // _exit does not flush stdio, so anything the body printed would be lost without this flush.
    std::fflush(nullptr);
    _exit(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done == -1 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    if (std::chrono::steady_clock::now() >= deadline) {
      // The blocking waitpid after SIGKILL reaps the child, so no zombie is left behind.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // As in the shell, SIGKILL (9) gives 137, so it cannot be told apart from a child that exited
  // with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void holdStandardInput(const std::string& text) {
  int ends[2];
  if (pipe(ends) == -1) throw std::system_error(errno, std::generic_category(), "pipe");
  // Far below a pipe's capacity: the write never waits for a reader.
  if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()) || dup2(ends[0], 0) == -1)
    throw std::system_error(errno, std::generic_category(), "standard input");
  // When descriptor 0 was closed, pipe hands out 0 as the read end, so dup2 is a no-op and that
  // end must stay open.
  if (ends[0] != 0) close(ends[0]);  // the write end stays open to the process's end: no end of file comes
}

}  // namespace vhtest
