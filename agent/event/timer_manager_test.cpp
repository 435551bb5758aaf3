/*
 * Tests TimerManager on private instances through the process's /proc view. Each fixture records
 * the threads and descriptors that exist before construction, so the manager's epoll instance,
 * stop eventfd and dispatch thread can be told apart from the rest. TestSource is an
 * eventfd-backed source whose callback records what it was given and then runs a hook. This lets
 * tests block, throw, end the loop or re-enter the manager from inside a dispatch.
 */
#include "agent/event/timer_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "agent/event/event_fd.h"
#include "testing/blocking_call.h"
#include "testing/emulation.h"
#include "testing/log_capture.h"
#include "testing/process_state.h"

namespace {

using namespace std::chrono_literals;

// A source on an eventfd of its own: each signal makes one callback, which reads
// one from the counter and then runs the hook (its result ends the loop).
class TestSource : public IOSource {
 public:
  // The list starts as the source's own eventfd, level-triggered. setList replaces it before
  // registration to give addSource other lists.
  explicit TestSource(std::function<bool()> hook = {}) : hook_(std::move(hook)), list_{{descriptor(), EPOLLIN}} {}

  Descriptors fds() override {
    ++fdsCalls;
    return list_;
  }
  bool onReadable(TimerManager&, int32_t fd, uint32_t events) override {
    uint64_t value = 0;
    if (read(event_.descriptor(), &value, sizeof value) != sizeof value) ADD_FAILURE() << "nothing to read";
    lastFd = fd;
    lastEvents = events;
    // The name is set by timerLoop, so this shows the handler runs on the dispatch thread and not
    // on a caller's.
    onDispatchThread = vhtest::currentThreadName() == "timers:exec";
    ++calls;
    // A true result makes timerLoop return, which ends the dispatch thread.
    return hook_ ? hook_() : false;
  }

  int32_t descriptor() const { return event_.descriptor(); }
  void signal() { event_.signal(); }
  void setList(Descriptors list) { list_ = std::move(list); }

  std::atomic<int> fdsCalls{0};
  std::atomic<int> calls{0};
  std::atomic<int32_t> lastFd{-1};
  std::atomic<uint32_t> lastEvents{0};
  std::atomic<bool> onDispatchThread{false};

 private:
  EventFD event_;
  std::function<bool()> hook_;
  Descriptors list_;
};

// A private manager, and what it opened.
class Manager : public testing::Test {
 protected:
  void SetUp() override {
    threadsBefore_ = vhtest::threadNames();
    descriptorsBefore_ = vhtest::openDescriptors();
    manager_ = std::make_unique<TimerManager>();
    // Construction must open exactly an epoll instance and an eventfd. They are found by comparing
    // the open descriptors before and after by their /proc link targets.
    for (const auto& [fd, target] : vhtest::newDescriptors(descriptorsBefore_, vhtest::openDescriptors())) {
      if (target == "anon_inode:[eventpoll]") epollFd_ = fd;
      if (target == "anon_inode:[eventfd]") stopFd_ = fd;
    }
    ASSERT_GE(epollFd_, 0);
    ASSERT_GE(stopFd_, 0);
  }

  std::map<int, uint32_t> watched() const { return vhtest::epollWatched(epollFd_); }
  // Starts the dispatch thread and returns its id (0 when it does not show).
  pid_t startDispatchThread() {
    manager_->startDispatchThread();
    return dispatchThread();
  }
  // The dispatch thread, once started: the one new thread named "timers:exec".
  pid_t dispatchThread() const {
    pid_t found = 0;
    // Polls because the new thread names itself only after it starts; 0 is returned if it never
    // shows.
    vhtest::eventually([&] {
      for (const auto& [tid, name] : vhtest::newThreads(threadsBefore_)) {
        if (name == "timers:exec") found = tid;
      }
      return found != 0;
    });
    return found;
  }
  bool threadGone(pid_t tid) const {
    // The thread may end after the call that causes it has returned, so its absence is polled for.
    return vhtest::eventually([&] { return !vhtest::threadNames().contains(tid); });
  }

  std::map<pid_t, std::string> threadsBefore_;
  std::map<int, std::string> descriptorsBefore_;
  std::unique_ptr<TimerManager> manager_;
  int epollFd_ = -1;
  int stopFd_ = -1;
};

// The constructor opens two descriptors and watches only the stop eventfd. No thread runs until
// startDispatchThread.
TEST_F(Manager, CreationWatchesTheStopSourceAndStartsNoThread) {
  EXPECT_EQ(vhtest::newDescriptors(descriptorsBefore_, vhtest::openDescriptors()).size(), 2u);
  EXPECT_EQ(watched(), (std::map<int, uint32_t>{{stopFd_, EPOLLIN}}));
  EXPECT_TRUE(vhtest::newThreads(threadsBefore_).empty());
  TestSource source;
  manager_->addSource(source);
  EXPECT_EQ(manager_->registrationId(source), 2);  // the stop source holds 1
}

TEST_F(Manager, DestructionJoinsTheDispatchThreadAndClosesEachDescriptorOnce) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user's own threads and descriptors show in /proc/self";
  vhtest::LogCapture log;
  TestSource source;
  const auto withSource = vhtest::openDescriptors();
  manager_->addSource(source);
  const pid_t dispatch = startDispatchThread();
  ASSERT_NE(dispatch, 0);
  // Resetting triggers the stop source and joins, so the thread must be gone at once, without
  // polling.
  manager_.reset();
  EXPECT_FALSE(vhtest::threadNames().contains(dispatch));  // joined
  EXPECT_TRUE(vhtest::newDescriptors(withSource, vhtest::openDescriptors()).empty());
  EXPECT_EQ(vhtest::openDescriptors().count(stopFd_) + vhtest::openDescriptors().count(epollFd_), 0u);
  // A descriptor closed twice would show as a close() failure logged under one of these tags.
  EXPECT_EQ(log.count("IOWRAPPERS: close() failed"), 0u);
  EXPECT_EQ(log.count("IOSOURCE: close() failed"), 0u);
}

TEST_F(Manager, AddingASourceTwiceKeepsOneRegistrationAndAsksForItsDescriptorsOnce) {
  TestSource source;
  manager_->addSource(source);
  manager_->addSource(source);
  // addSource returns before calling fds() when the source is already in the map. The second call
  // therefore neither asks again nor takes a new id.
  EXPECT_EQ(source.fdsCalls, 1);
  EXPECT_EQ(manager_->registrationId(source), 2);
  EXPECT_EQ(watched(), (std::map<int, uint32_t>{{stopFd_, EPOLLIN}, {source.descriptor(), EPOLLIN}}));
}

struct RefusalCase {
  const char* name;
  // The refused source's list, given its own descriptor, the other source's one
  // and a regular file's.
  std::function<IOSource::Descriptors(int own, int other, int file)> list;
  const char* what;
  int error;  // 0: std::runtime_error, else std::system_error with this errno
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ManagerRefusal : public Manager, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ManagerRefusal, UndoesEverythingTheRefusedCallRegistered) {
  const RefusalCase& c = GetParam();
  TestSource other, refused, later;
  manager_->addSource(other);  // id 2
  const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // The refused list always starts with the source's own descriptor. Its second entry then fails
  // after the first is already watched, which exercises the rollback that unwatches it.
  refused.setList(c.list(refused.descriptor(), other.descriptor(), file));
  try {
    manager_->addSource(refused);  // takes id 3
    ADD_FAILURE() << "registered";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), c.error);
    EXPECT_STREQ(e.what(), c.what);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(c.error, 0);
    EXPECT_STREQ(e.what(), c.what);
  }
  close(file);

  EXPECT_EQ(manager_->registrationId(refused), std::nullopt);
  EXPECT_EQ(manager_->registrationId(other), 2);
  // In the other-source case the failing descriptor belongs to the other source, whose watch must
  // survive: rollback undoes only what this call added.
  EXPECT_EQ(watched(), (std::map<int, uint32_t>{{stopFd_, EPOLLIN}, {other.descriptor(), EPOLLIN}}));
  // Its descriptor is free again, and ids are not reused.
  later.setList({{refused.descriptor(), EPOLLIN}});
  // Ids come from a counter bumped before the attempt, so the refused call used up 3 and this one
  // gets 4.
  manager_->addSource(later);
  EXPECT_EQ(manager_->registrationId(later), 4);

  // The other source is still dispatched.
  manager_->startDispatchThread();
  other.signal();
  EXPECT_TRUE(vhtest::eventually([&] { return other.calls == 1; }));
  manager_.reset();
}

INSTANTIATE_TEST_SUITE_P(Lists, ManagerRefusal,
                         testing::Values(RefusalCase{"a descriptor listed twice",
                                                     [](int own, int, int) {
                                                       // The second insert into the descriptor map fails
                                                       // after one epoll_ctl add that the rollback must
                                                       // undo.
                                                       return IOSource::Descriptors{{own, EPOLLIN}, {own, EPOLLIN}};
                                                     },
                                                     "file descriptor already subscribed", 0},
                                         RefusalCase{"a descriptor another source watches",
                                                     [](int own, int other, int) {
                                                       return IOSource::Descriptors{{own, EPOLLIN}, {other, EPOLLIN}};
                                                     },
                                                     "file descriptor already subscribed", 0},
                                         RefusalCase{"a descriptor epoll cannot watch",
                                                     [](int own, int, int file) {
                                                       // epoll refuses regular files with EPERM. The map
                                                       // entry for the file is erased before the throw, and
                                                       // the first entry is removed by the rollback.
                                                       return IOSource::Descriptors{{own, EPOLLIN}, {file, EPOLLIN}};
                                                     },
                                                     "epoll_ctl(): Operation not permitted", EPERM},
                                         RefusalCase{"a descriptor that is not open",
                                                     [](int own, int, int) {
                                                       // A descriptor number expected to be unused, so
                                                       // epoll_ctl fails with EBADF.
                                                       return IOSource::Descriptors{{own, EPOLLIN}, {100000, EPOLLIN}};
                                                     },
                                                     "epoll_ctl(): Bad file descriptor", EBADF}));

TEST_F(Manager, ASourceWithoutDescriptorsIsRegisteredButNeverCalled) {
  TestSource source;
  // With an empty list the record exists but no descriptor maps to it, so signalling the eventfd
  // reaches no handler.
  source.setList({});
  manager_->addSource(source);
  EXPECT_EQ(manager_->registrationId(source), 2);
  manager_->startDispatchThread();
  source.signal();  // not watched: nothing dispatches it
  manager_->removeSource(source);
  manager_.reset();  // the dispatch loop has ended
  EXPECT_EQ(source.calls, 0);
}

TEST_F(Manager, RemovingASourceThatWasNeverAddedReturnsAtOnce) {
  TestSource source;
  // removeSource looks the source up before asking for its descriptors, so an unknown source costs
  // no fds() call.
  manager_->removeSource(source);
  EXPECT_EQ(source.fdsCalls, 0);
  EXPECT_EQ(manager_->registrationId(source), std::nullopt);
}

TEST_F(Manager, ReadinessIsDispatchedOnTheDispatchThread) {
  TestSource source;
  manager_->addSource(source);
  EXPECT_TRUE(vhtest::newThreads(threadsBefore_).empty());
  manager_->startDispatchThread();
  // The second call finds the once-flag set and starts nothing.
  manager_->startDispatchThread();
  ASSERT_NE(dispatchThread(), 0);
  // Watched level-triggered, the eventfd stays ready until each signal is consumed, so three
  // signals make three calls.
  for (int i = 0; i < 3; ++i) source.signal();
  EXPECT_TRUE(vhtest::eventually([&] { return source.calls == 3; }));
  EXPECT_EQ(source.lastFd, source.descriptor());
  EXPECT_EQ(source.lastEvents, static_cast<uint32_t>(EPOLLIN));
  EXPECT_TRUE(source.onDispatchThread);
  size_t dispatchThreads = 0;
  for (const auto& [tid, name] : vhtest::newThreads(threadsBefore_)) dispatchThreads += name == "timers:exec" ? 1 : 0;
  EXPECT_EQ(dispatchThreads, 1u);  // started once
  manager_.reset();
}

TEST_F(Manager, RemovalWaitsUntilTheRunningCallbackHasReturned) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false}, returned{false};
  TestSource source([&] {
    entered = true;
    released.wait();
    returned = true;
    return false;
  });
  manager_->addSource(source);
  manager_->startDispatchThread();
  source.signal();
  ASSERT_TRUE(vhtest::eventually([&] { return entered.load(); }));

  std::atomic<bool> callbackDoneAtRemoval{false};
  // Runs on its own thread: removeSource waits on the record's condition variable while the
  // dispatch thread is in the callback, and leaveCallback's notify wakes it.
  vhtest::BlockingCall removing([&] {
    manager_->removeSource(source);
    callbackDoneAtRemoval = returned.load();
  });
  // Shows the removal is still waiting while the hook holds the dispatch thread.
  EXPECT_TRUE(removing.blocks());
  release.set_value();
  removing.join();
  // Set only after removeSource returned, so it proves the callback had finished by then.
  EXPECT_TRUE(callbackDoneAtRemoval);
  EXPECT_EQ(manager_->registrationId(source), std::nullopt);
  EXPECT_EQ(watched(), (std::map<int, uint32_t>{{stopFd_, EPOLLIN}}));
}

TEST_F(Manager, ACallbackMayRemoveItsOwnSourceAndAddAnother) {
  TestSource added;
  std::atomic<bool> removedItself{false};
  std::unique_ptr<TestSource> source;
  source = std::make_unique<TestSource>([&] {
    // removeSource sees only the calling thread inside and does not wait for itself. Afterwards
    // leaveCallback finds no descriptor pointing at the record and leaves it alone.
    manager_->removeSource(*source);
    removedItself = true;
    // Possible from the dispatch thread because timerLoop releases the manager's mutex before
    // calling a handler.
    manager_->addSource(added);
    return false;
  });
  manager_->addSource(*source);
  manager_->startDispatchThread();
  source->signal();
  ASSERT_TRUE(vhtest::eventually([&] { return removedItself.load(); }));
  // The record is gone; the loop goes on with the source the callback added.
  added.signal();
  EXPECT_TRUE(vhtest::eventually([&] { return added.calls == 1; }));
  EXPECT_EQ(manager_->registrationId(*source), std::nullopt);
  manager_.reset();
}

// A stop source of its own that counts the calls it gets.
class CountingStop : public StopEvent {
 public:
  // Wraps the base handler so the test can count dispatches while keeping its result.
  bool onReadable(TimerManager& manager, int32_t fd, uint32_t events) override {
    ++calls;
    return StopEvent::onReadable(manager, fd, events);
  }
  std::atomic<int> calls{0};
};

TEST_F(Manager, ASignalledStopSourceEndsTheLoopAfterOneCallWithoutReadingItsCounter) {
  CountingStop stop;
  TestSource source;
  // This stop source is separate from the manager's own, and signalling it ends the loop just as
  // the built-in one would.
  manager_->addSource(stop);
  manager_->addSource(source);
  const pid_t dispatch = startDispatchThread();
  ASSERT_NE(dispatch, 0);
  stop.trigger();
  EXPECT_TRUE(threadGone(dispatch));
  // timerLoop ends only when a handler returns true or throws, and nothing threw, so the loop
  // ended after this one call.
  EXPECT_EQ(stop.calls, 1);
  pollfd p{stop.fds()[0].first, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);  // still readable
  source.signal();
  manager_.reset();
  // The loop has ended, so the signal sent afterwards is never dispatched.
  EXPECT_EQ(source.calls, 0);
}

struct ThrowCase {
  const char* name;
  std::function<void()> raise;
  const char* logged;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

class ManagerThrow : public Manager, public testing::WithParamInterface<ThrowCase> {};

TEST_P(ManagerThrow, ACallbackThatThrowsIsLoggedAndEndsTheDispatchThread) {
  vhtest::LogCapture log;
  TestSource source([&] {
    GetParam().raise();
    return false;
  });
  manager_->addSource(source);
  const pid_t dispatch = startDispatchThread();
  ASSERT_NE(dispatch, 0);
  source.signal();
  EXPECT_TRUE(threadGone(dispatch));
  // The callback's exception is logged by timerLoop's inner handler and then rethrown to the outer
  // one, which logs once more and ends the thread.
  EXPECT_EQ(log.lines(),
            (std::vector<vhtest::LogCapture::Line>{{0, GetParam().logged}, {0, "TIMER: timer caught loop exception"}}));
  manager_->removeSource(source);  // the thread left the callback: nothing to wait for
  // The record was extracted by removeSource. leaveCallback had already cleared this thread before
  // each rethrow.
  EXPECT_EQ(manager_->registrationId(source), std::nullopt);
}

// Covers both catch clauses of timerLoop: a std::exception logs its what(), and anything else logs
// the fixed text.
INSTANTIATE_TEST_SUITE_P(Exceptions, ManagerThrow,
                         testing::Values(ThrowCase{"a standard exception", [] { throw std::runtime_error("boom"); },
                                                   "IOSOURCE: IO source exception: boom"},
                                         ThrowCase{"any other exception", [] { throw 42; },
                                                   "IOSOURCE: IO source unknown exception"}));

}  // namespace
