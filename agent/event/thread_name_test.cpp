/*
 * Tests thread naming three ways: with a recording naming function, with none (the prctl
 * fallback), and with the C library's own function. Each result is read back from the process's
 * thread list.
 */
#include "agent/event/thread_name.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/process_state.h"

namespace {

// A thread that waits until the test is done with it.
class IdleThread {
 public:
  // The constructor spins until the thread has stored its kernel id, so name() can look it up at
  // once. The thread then waits on the promise until destruction.
  IdleThread()
      : thread_([this] {
          tid_ = gettid();
          released_.get_future().wait();
        }) {
    while (tid_ == 0) std::this_thread::yield();
  }
  // Releasing before join is required, because the thread waits on the promise and join would
  // otherwise never return.
  ~IdleThread() {
    released_.set_value();
    thread_.join();
  }
  pthread_t handle() { return thread_.native_handle(); }
  std::string name() const { return vhtest::threadNames().at(tid_); }

 private:
  std::promise<void> released_;
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

// Keeps the calling thread's name across a test that renames it.
class KeepsOwnName : public testing::Test {
 protected:
  // Restores the name through the prctl path, which names the calling thread whichever path the
  // test used.
  void TearDown() override { setThreadNameWith(nullptr, pthread_self(), ownName_.c_str()); }
  const std::string ownName_ = vhtest::currentThreadName();
};

struct NamerCall {
  pthread_t thread;
  std::string name;
};
// Calls recorded by recordingNamer; each test that uses it clears the list first.
std::vector<NamerCall> namerCalls;
int recordingNamer(pthread_t thread, const char* name) {
  namerCalls.push_back({thread, name});
  return 0;
}

TEST_F(KeepsOwnName, TheNamingFunctionIsCalledForAnyThreadWhenThereIsOne) {
  IdleThread other;
  const std::string otherName = other.name();
  namerCalls.clear();
  setThreadNameWith(recordingNamer, other.handle(), "settings:cbks");
  setThreadNameWith(recordingNamer, pthread_self(), "timers:exec");
  ASSERT_EQ(namerCalls.size(), 2u);
  EXPECT_TRUE(pthread_equal(namerCalls[0].thread, other.handle()));
  EXPECT_EQ(namerCalls[0].name, "settings:cbks");
  EXPECT_TRUE(pthread_equal(namerCalls[1].thread, pthread_self()));
  // A name left unchanged shows that the recording function replaced any real naming.
  EXPECT_EQ(other.name(), otherName);  // only the function named anything
  EXPECT_EQ(vhtest::currentThreadName(), ownName_);
}

TEST_F(KeepsOwnName, WithoutTheNamingFunctionOnlyTheCallingThreadIsNamed) {
  IdleThread other;
  const std::string otherName = other.name();
  setThreadNameWith(nullptr, other.handle(), "not:applied");
  EXPECT_EQ(other.name(), otherName);
  setThreadNameWith(nullptr, pthread_self(), "self:prctl");
  EXPECT_EQ(vhtest::currentThreadName(), "self:prctl");
  // prctl cuts a long name to its first 15 bytes instead of refusing it.
  setThreadNameWith(nullptr, pthread_self(), "a-name-longer-than-fifteen");
  EXPECT_EQ(vhtest::currentThreadName(), "a-name-longer-t");  // cut to 15 bytes
}

TEST_F(KeepsOwnName, TheCLibraryNamesOtherThreadsAndRefusesLongNames) {
  IdleThread other;
  setThreadName(other.handle(), "timers:exec");
  EXPECT_EQ(other.name(), "timers:exec");
  // The library function refuses a name longer than 15 bytes instead of cutting it.
  setThreadName(other.handle(), "a-name-longer-than-fifteen");
  EXPECT_EQ(other.name(), "timers:exec");  // refused: keeps its name
  setThreadName(pthread_self(), "workqueue");
  EXPECT_EQ(vhtest::currentThreadName(), "workqueue");
}

}  // namespace
