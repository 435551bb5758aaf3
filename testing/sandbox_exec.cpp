// Runs one program inside a private mount namespace over a throwaway overlay of "/":
//   vh_sandbox_exec <error-file> <upper> <work> <root> [<host> <fixed>]... -- <program> <args>...
// The overlay's upper layer is <upper>, it is mounted on <root>, /proc and /dev are
// bound in, and each <host> file or folder is bound over <root>/<fixed>. Then the
// program runs with <root> as its root and the caller's working folder. A failed
// step is written to <error-file> (the step and the system's error text) and ends
// this program with 127, so the caller can tell a refused set-up from the program's
// own failure.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* errorFile = nullptr;

[[noreturn]] void fail(const std::string& step, int error) {
  const std::string text = step + ": " + std::strerror(error) + "\n";
  if (FILE* out = std::fopen(errorFile, "w")) {
    std::fputs(text.c_str(), out);
    std::fclose(out);
  }
  std::fputs(("sandbox: " + text).c_str(), stderr);
  _exit(127);
}

void bind(const std::string& source, const std::string& target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    fail("bind " + source + " over " + target, errno);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fputs("usage: vh_sandbox_exec <error-file> <upper> <work> <root> [<host> <fixed>]... -- <program> [args]\n",
               stderr);
    return 2;
  }
  errorFile = argv[1];
  const std::string upper = argv[2], work = argv[3], root = argv[4];
  std::vector<std::pair<std::string, std::string>> binds;
  int i = 5;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) binds.emplace_back(argv[i], argv[i + 1]);
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) fail("command line", EINVAL);
  char** program = argv + i + 1;

  // Overlay options separate fields with "," and layers with ":".
  for (const std::string* path : {&upper, &work}) {
    if (path->find_first_of(",:\\") != std::string::npos) fail("layer path " + *path + " holds , : or \\", EINVAL);
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) fail("getcwd", errno);
  // Opened before the root changes, so the program need not be visible inside it.
  const int programFd = open(program[0], O_PATH);
  if (programFd < 0) fail("open " + std::string(program[0]), errno);

  if (unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)", errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make / private", errno);
  const std::string options = "lowerdir=/,upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", root.c_str(), "overlay", 0, options.c_str()) != 0) fail("mount overlay of / on " + root, errno);
  bind("/proc", root + "/proc");
  bind("/dev", root + "/dev");
  for (const auto& [host, fixed] : binds) bind(host, root + fixed);
  if (chroot(root.c_str()) != 0) fail("chroot " + root, errno);
  if (chdir(cwd) != 0 && chdir("/") != 0) fail("chdir", errno);

  execveat(programFd, "", program, environ, AT_EMPTY_PATH);
  fail("exec " + std::string(program[0]), errno);
}
