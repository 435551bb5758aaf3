/*
 * Takes snapshots of this process from /proc/self: descriptors with their link targets, and
 * threads with their names. Tests compare a snapshot taken before an action with the state after
 * it, through newDescriptors and newThreads. A thread's state and an epoll instance's watch list
 * are parsed from the text of stat and fdinfo. eventually polls every 2 ms against a steady-clock
 * deadline.
 */
#include "testing/process_state.h"

#include <sys/epoll.h>
#include <sys/prctl.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/temp_tree.h"

namespace fs = std::filesystem;

namespace vhtest {

std::map<int, std::string> openDescriptors() {
  // Names first, links after: the directory's own descriptor is closed by then.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) entries.push_back(entry.path());
  std::map<int, std::string> out;
  for (const fs::path& entry : entries) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry, error).string();
    // A descriptor closed between listing and reading fails read_symlink and is left out.
    if (!error) out[std::stoi(entry.filename().string())] = target;
  }
  return out;
}

std::map<int, std::string> newDescriptors(const std::map<int, std::string>& before,
                                          const std::map<int, std::string>& after) {
  std::map<int, std::string> out;
  for (const auto& [fd, target] : after) {
    auto old = before.find(fd);
    // A number reused for another target counts as new; a descriptor closed since `before` is not
    // reported.
    if (old == before.end() || old->second != target) out[fd] = target;
  }
  return out;
}

std::map<pid_t, std::string> threadNames() {
  std::map<pid_t, std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    try {
      std::string name = readFile(entry.path() / "comm");
      // comm ends with a newline, and the kernel keeps at most 15 characters of the name.
      if (!name.empty() && name.back() == '\n') name.pop_back();
      out[std::stoi(entry.path().filename().string())] = name;
    } catch (const std::exception&) {
      // The thread ended while the directory was read.
    }
  }
  return out;
}

size_t threadsNamed(const std::string& name) {
  size_t count = 0;
  for (const auto& [tid, threadName] : threadNames()) count += threadName == name ? 1 : 0;
  return count;
}

std::map<pid_t, std::string> newThreads(const std::map<pid_t, std::string>& before) {
  std::map<pid_t, std::string> out;
  for (const auto& [tid, name] : threadNames()) {
    if (!before.contains(tid)) out[tid] = name;
  }
  return out;
}

std::string currentThreadName() {
  // PR_GET_NAME writes at most 16 bytes, including the terminator; the extra zeroed byte keeps the
  // buffer terminated.
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

bool threadIsBlocked(pid_t tid) {
  std::string stat;
  try {
    stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  } catch (const std::exception&) {
    return false;
  }
  // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses.
  const auto close = stat.rfind(')');
  // For "1234 (a) b) S 1 ...", rfind finds the last ')', and close + 2 lands on 'S'. Only 'S'
  // counts, so a thread in 'D' or 'R' is not blocked, nor is one whose stat cannot be read.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

std::map<int, uint32_t> epollWatched(int epollFd) {
  std::map<int, uint32_t> out;
  std::istringstream in(readFile("/proc/self/fdinfo/" + std::to_string(epollFd)));
  for (std::string line; std::getline(in, line);) {
    // tfd:        5 events:       19 data:                5  pos:0 ino:... sdev:...
    std::istringstream fields(line);
    std::string key, eventsKey;
    int fd = -1;
    std::string events;
    // Other fdinfo lines such as "pos:" or "flags:" fail these checks and are skipped.
    if (!(fields >> key >> fd >> eventsKey >> events) || key != "tfd:" || eventsKey != "events:") continue;
    // The mask is printed in hex, so "19" is 0x19 (EPOLLIN | EPOLLERR | EPOLLHUP) and is stored as
    // 0x1.
    out[fd] = static_cast<uint32_t>(std::stoul(events, nullptr, 16)) & ~static_cast<uint32_t>(EPOLLERR | EPOLLHUP);
  }
  return out;
}

// The condition is checked before the deadline, so even a zero timeout runs it once; false comes
// only from a check that failed after the deadline passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vhtest
