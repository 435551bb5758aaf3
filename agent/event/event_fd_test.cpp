/*
 * Tests EventFD and StopEvent. Each owner opens exactly one eventfd and closes it once, with no
 * logged close failure. Signals count in semaphore mode. A write that cannot go through is logged,
 * not thrown. A creation failure carries errno and the call's name. Triggering a StopEvent sets
 * its flag and leaves its descriptor readable for good.
 */
#include "agent/event/event_fd.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>

#include "agent/event/stop_event.h"
#include "agent/event/timer_manager.h"
#include "testing/log_capture.h"
#include "testing/process_state.h"

namespace {

// Polls with a zero timeout, so it reports readiness at this instant without blocking.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Reads the 8-byte counter. In semaphore mode each read returns 1 and lowers the counter by 1.
uint64_t readCounter(int fd) {
  uint64_t value = 0;
  EXPECT_EQ(read(fd, &value, sizeof value), static_cast<ssize_t>(sizeof value));
  return value;
}

struct OwnerCase {
  const char* name;
  std::function<void()> makeAndDestroy;
};

// Names each parameterized case by its name in the test output.
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class EventFdOwner : public testing::TestWithParam<OwnerCase> {};

// Each object opens one eventfd and closes it exactly once: a second close would
// fail (and be logged) or close a descriptor someone else opened meanwhile.
TEST_P(EventFdOwner, ClosesItsEventfdExactlyOnce) {
  vhtest::LogCapture log;
  const auto before = vhtest::openDescriptors();
  GetParam().makeAndDestroy();
  EXPECT_TRUE(vhtest::newDescriptors(before, vhtest::openDescriptors()).empty());
  EXPECT_EQ(log.count("IOWRAPPERS: close() failed"), 0u) << testing::PrintToString(log.texts());
}

// Wraps a factory so that the case first checks that exactly one new descriptor, an eventfd, was
// opened. Only then does it run the destroyer the factory returned. The outer test then checks
// that nothing new is left open.
std::function<void()> expectingOneEventfd(std::function<std::function<void()>()> make) {
  return [make] {
    const auto before = vhtest::openDescriptors();
    auto destroy = make();
    const auto opened = vhtest::newDescriptors(before, vhtest::openDescriptors());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.begin()->second, "anon_inode:[eventfd]");
    destroy();
  };
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventFdOwner,
                         testing::Values(OwnerCase{"EventFD", expectingOneEventfd([] {
                                                     auto e = std::make_shared<EventFD>();
                                                     // The lambda's copy of the pointer keeps the object
                                                     // alive until reset() runs inside the measured span.
                                                     return [e]() mutable { e.reset(); };
                                                   })},
                                         OwnerCase{"StopEvent", expectingOneEventfd([] {
                                                     auto e = std::make_shared<StopEvent>();
                                                     return [e]() mutable { e.reset(); };
                                                   })},
                                         OwnerCase{"StopEvent deleted as IOSource", expectingOneEventfd([] {
                                                     // Deleting through each base pointer checks that the
                                                     // virtual destructor chain still reaches EventFD's
                                                     // close.
                                                     IOSource* e = new StopEvent;
                                                     return [e] { delete e; };
                                                   })},
                                         OwnerCase{"StopEvent deleted as ITriggered", expectingOneEventfd([] {
                                                     ITriggered* e = new StopEvent;
                                                     return [e] { delete e; };
                                                   })}));

TEST(EventFD, EachSignalMakesOneReadOfOne) {
  EventFD event;
  EXPECT_FALSE(readable(event.descriptor()));
  event.signal();
  event.signal();
  // Two signals leave the counter at 2. Each semaphore read takes 1 from it, so after two reads it
  // is empty and not readable.
  EXPECT_EQ(readCounter(event.descriptor()), 1u);  // semaphore mode
  EXPECT_EQ(readCounter(event.descriptor()), 1u);
  EXPECT_FALSE(readable(event.descriptor()));
}

TEST(EventFD, ASignalThatCannotBeWrittenIsLoggedNotThrown) {
  vhtest::LogCapture log;
  EventFD event(EFD_CLOEXEC | EFD_NONBLOCK);
  // A counter at its maximum cannot take the 1 that signal() writes. With EFD_NONBLOCK the write
  // fails with EAGAIN instead of blocking.
  const uint64_t full = 0xfffffffffffffffeull;  // the counter's maximum
  ASSERT_EQ(write(event.descriptor(), &full, sizeof full), static_cast<ssize_t>(sizeof full));
  event.signal();
  // The single captured line is the one signal()'s catch logs. Its level, 0, differs from the
  // warning's 1 in the close-failure test below.
  EXPECT_EQ(log.lines(), (std::vector<vhtest::LogCapture::Line>{
                             {0, "IOWRAPPERS: event fd exception: write(): Resource temporarily unavailable"}}));
}

TEST(EventFD, ACreationFailureNamesTheCall) {
  try {
    // A flags value of -1 sets bits that eventfd() rejects, so the constructor throws with EINVAL.
    EventFD event(-1);
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EINVAL);
    EXPECT_STREQ(e.what(), "eventfd(): Invalid argument");
  }
}

TEST(LogCloseFailure, WarnsWithTheErrorText) {
  vhtest::LogCapture log;
  // errno is set by hand because logCloseFailure reads it instead of taking an error code.
  errno = EBADF;
  logCloseFailure();
  EXPECT_EQ(log.lines(),
            (std::vector<vhtest::LogCapture::Line>{{1, "IOWRAPPERS: close() failed: Bad file descriptor"}}));
}

TEST(StopEvent, TriggeringSetsTheFlagAndLeavesTheEventfdReadable) {
  TimerManager manager;
  StopEvent stop;
  ITriggered& asTriggered = stop;
  IOSource& asSource = stop;
  const IOSource::Descriptors fds = asSource.fds();
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].second, static_cast<uint32_t>(EPOLLIN));  // level-triggered
  EXPECT_FALSE(asTriggered.isTriggered());
  EXPECT_FALSE(readable(fds[0].first));

  stop.trigger();
  EXPECT_TRUE(asTriggered.isTriggered());
  // onReadable is true on every call and never reads the counter, so each dispatch loop that sees
  // the descriptor ends.
  EXPECT_TRUE(asSource.onReadable(manager, fds[0].first, EPOLLIN));
  EXPECT_TRUE(asSource.onReadable(manager, fds[0].first, EPOLLIN));
  EXPECT_TRUE(readable(fds[0].first));  // the counter is never read
}

}  // namespace
