#pragma once
// Runs one call on a thread of its own, so that a test can see the call block
// (waiting on a lock, a join or a condition) before it lets the call go on.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vhtest {

class BlockingCall {
 public:
  explicit BlockingCall(std::function<void()> call);
  ~BlockingCall();  // waits for the call to return
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  // Whether the call is, or within a minute gets, asleep without having returned.
  bool blocks() const;
  bool returned() const { return returned_; }
  void join();

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace vhtest
