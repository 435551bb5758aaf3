#pragma once
// What /proc says about this process: its open descriptors, its threads and their
// names, and what an epoll instance watches. For tests that check that resources
// are made and released and threads started and ended.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vhtest {

// Open descriptors: number to link target ("anon_inode:[eventpoll]", "/dev/null").
std::map<int, std::string> openDescriptors();
// The descriptors of `after` that are not in `before`, with their targets.
std::map<int, std::string> newDescriptors(const std::map<int, std::string>& before,
                                          const std::map<int, std::string>& after);

// Threads: thread id to name.
std::map<pid_t, std::string> threadNames();
size_t threadsNamed(const std::string& name);
// The threads now running that are not in `before`, with their current names.
std::map<pid_t, std::string> newThreads(const std::map<pid_t, std::string>& before);
// The calling thread's name.
std::string currentThreadName();
// Whether the thread is asleep in a blocking call (state S), e.g. waiting on a lock.
bool threadIsBlocked(pid_t tid);

// The descriptors an epoll instance of this process watches, with their event masks
// (without EPOLLERR and EPOLLHUP, which the kernel always adds).
std::map<int, uint32_t> epollWatched(int epollFd);

// Polls the condition until it holds or the time is up; returns its last value. The
// default is far above what a loaded machine needs: only a failing check waits it out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

}  // namespace vhtest
