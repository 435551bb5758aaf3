/*
 * Starts a program with standard input on /dev/null and standard output and error both on one
 * pipe, in a process group of its own. The constructor reads that pipe until a line holds the
 * ready marker. After that, a drain thread keeps reading and discarding output so the program
 * never stalls on a full pipe. stop() runs on failure and from the destructor: it terminates and
 * reaps the program, kills the rest of its group, joins the drain thread and only then closes the
 * pipe. freeLoopbackPort binds port 0 and reads back the port the kernel chose.
 */
#include "testing/background_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vhtest {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const Environment& env,
                                     const std::string& readyMarker, double timeoutSeconds) {
  int fds[2];
  // With O_CLOEXEC, the child keeps no pipe end of its own; it gets the write end only as
  // descriptors 1 and 2, because dup2 leaves the copy without close-on-exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers. The strings belong to argv, which outlives the
  // call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  // env is the child's whole environment: nothing from this process is added to it.
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A process group of its own: stop() ends the program's helpers with it, whose
  // copies of the pipe would otherwise keep the drain waiting.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // posix_spawn does no PATH search, so argv[0] must be a path.
  const int rc = posix_spawn(&pid_, argv.at(0).c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that a read returns end of file once the program and
  // everything it started have closed theirs.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv.at(0));
  }
  output_ = fds[0];

  // Read until the marker; what follows stays in the pipe, which the destructor drains.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    size_t end;
    // Only complete lines are tested against the marker. A partial line stays in seen until its
    // newline arrives.
    while ((end = seen.find('\n')) != std::string::npos) {
      std::string line = seen.substr(0, end);
      seen.erase(0, end + 1);
      if (line.find(readyMarker) != std::string::npos) {
        readyLine_ = line;
        // The thread copies the descriptor and returns on end of file or on any error other than
        // EINTR.
        drain_ = std::thread([fd = output_] {
          char buffer[4096];
          for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR)) return;
          }
        });
        // Text already read past the marker line is dropped with seen.
        return;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{output_, POLLIN, 0};
    // The remaining time is truncated to whole milliseconds, so with 0.4 ms left, ready is 0, n is
    // 0, and this counts as a timeout without polling.
    const int ready = left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    char buffer[4096];
    const ssize_t n = ready > 0 ? read(output_, buffer, sizeof buffer) : 0;
    if (n < 0 && errno == EINTR) continue;
    // A readable pipe that reads 0 bytes means every writer has closed it, reported as "ended". No
    // readiness before the deadline is reported as "did not get ready".
    if (n <= 0) {
      // A constructor that throws gets no destructor call, so it must stop the program itself.
      stop();
      throw std::runtime_error(argv.at(0) + (ready > 0 ? " ended" : " did not get ready") + " before \"" + readyMarker +
                               "\"; its output: " + seen);
    }
    seen.append(buffer, static_cast<size_t>(n));
  }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

void BackgroundProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Checks every 5 ms for up to 5 s for the program to leave after SIGTERM, then kills it and
    // waits without a limit.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The group id equals the child's pid because spawn used setpgroup 0. The negative pid signals
    // every member left in that group.
    kill(-pid_, SIGKILL);  // whatever it started and left behind
    pid_ = -1;
  }
  // The join must come before close: otherwise the thread could read a closed descriptor, or one
  // reused by another open.
  if (drain_.joinable()) drain_.join();  // the pipe ends with the program and its children
  if (output_ >= 0) close(output_);
  output_ = -1;
}

int freeLoopbackPort() {
  // The port is free only at the moment of the call. Once fd is closed, another process can take
  // it before the caller uses it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "bind 127.0.0.1:0");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vhtest
