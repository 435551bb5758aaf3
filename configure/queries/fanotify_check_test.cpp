/*
 * Tests the fanotify check twice: once with a fake call table that records each call's arguments
 * and fails init or a mark on demand, and once against the running kernel. The fake cases compare
 * the recorded arguments with ones rebuilt from the kernel header's named constants, so a wrong
 * hexadecimal constant in fanotify_check.h fails here. The kernel case asks only for an answer
 * that agrees with the step it reports.
 */
#include "configure/queries/fanotify_check.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/emulation.h"

namespace velmora::configure {
namespace {

// For example, 0x0123456789abcdef splits into low 0x89abcdef and high 0x01234567; the all-ones
// mask checks that the shift keeps every high bit.
TEST(FanotifyMaskWords, SplitLowWordFirst) {
  const MaskWords words = splitMaskWords(0x0123456789abcdefULL);
  EXPECT_EQ(words.low, 0x89abcdefu);
  EXPECT_EQ(words.high, 0x01234567u);
  EXPECT_EQ(splitMaskWords(~0ULL).high, 0xffffffffu);
}

// The fake fanotify: what each call got, and how it answers.
struct Fake {
  static inline int initError = 0;  // errno of a failing init; 0: success
  static inline int markError = 0;  // errno of a failing first mark
  static inline std::vector<std::string> calls;
  // The descriptor from the last successful init, or -1 when there was none; mark records whether
  // it was handed this same descriptor.
  static inline int group = -1;

  static int init(unsigned int flags, unsigned int eventFileFlags) {
    calls.push_back("init " + std::to_string(flags) + " " + std::to_string(eventFileFlags));
    if (initError != 0) return errno = initError, -1;
    // An eventfd stands in for the group. It is a real descriptor that the checker's UniqueFd can
    // close, so the test can later see whether it was closed.
    return group = ::eventfd(0, EFD_CLOEXEC);
  }
  static int mark(int fd, unsigned int flags, uint64_t mask, int dirFd, const char* path) {
    calls.push_back("mark " + std::to_string(fd == group) + " " + std::to_string(flags) + " " + std::to_string(mask) +
                    " " + std::to_string(dirFd) + " " + path);
    // The checker stops at the first failing mark, so in the failing case only the add is recorded
    // and the remove never runs.
    if (markError != 0) return errno = markError, -1;
    return 0;
  }
};

TEST(CheckFanotifyExec, AnswersAndTellsTheFailingStep) {
  const FanotifyCalls fake{Fake::init, Fake::mark};
  // The arguments as the kernel's own header spells them.
  const std::string init =
      "init " +
      std::to_string(FAN_CLOEXEC | FAN_NONBLOCK | FAN_CLASS_CONTENT | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS) + " " +
      std::to_string(O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  const std::string mask = std::to_string(FAN_OPEN_EXEC_PERM) + " " + std::to_string(AT_FDCWD) + " /";
  const std::string add =
      "mark 1 " + std::to_string(FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_FILESYSTEM) + " " + mask;
  const std::string remove =
      "mark 1 " + std::to_string(FAN_MARK_REMOVE | FAN_MARK_ONLYDIR | FAN_MARK_FILESYSTEM) + " " + mask;
  struct Case {
    const char* name;
    int initError, markError;
    std::string out, err;
    std::vector<std::string> calls;
  } cases[] = {
      {"supported", 0, 0, "1\n", "", {init, add, remove}},
      {"no privileges", EPERM, 0, "0\n", "fanotify_init failed: Operation not permitted\n", {init}},
      {"no exec permission event",
       0,
       EINVAL,
       "0\n",
       "FAN_OPEN_EXEC_PERM not supported: Invalid argument\n",
       {init, add}},
  };
  // The fake's state is static because plain function pointers carry no object, so it has to be
  // reset before each case.
  for (const auto& c : cases) {
    Fake::initError = c.initError;
    Fake::markError = c.markError;
    Fake::calls.clear();
    Fake::group = -1;
    std::ostringstream out, err;
    EXPECT_EQ(checkFanotifyExec(fake, out, err), 0) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
    EXPECT_EQ(Fake::calls, c.calls) << c.name;
    // F_GETFD fails on a closed descriptor, which shows the checker closed the group on every path
    // that opened one.
    if (Fake::group >= 0) {
      EXPECT_EQ(::fcntl(Fake::group, F_GETFD), -1) << c.name << ": the group is left open";
    }
  }
}

// The kernel's own answer: consistent on any machine, "0" with the init failure
// without privileges.
TEST(CheckFanotifyExecOnThisKernel, GivesAConsistentAnswer) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user does not emulate fanotify";
  std::ostringstream out, err;
  EXPECT_EQ(checkFanotifyExec(systemFanotifyCalls(), out, err), 0);
  if (out.str() == "1\n") {
    EXPECT_EQ(err.str(), "");
    return;
  }
  EXPECT_EQ(out.str(), "0\n");
  const bool knownStep =
      err.str().starts_with("fanotify_init failed: ") || err.str().starts_with("FAN_OPEN_EXEC_PERM not supported: ");
  EXPECT_TRUE(knownStep) << err.str();
  // Without root, the test expects the run to stop at init with EPERM, so the mark step is never
  // reached.
  if (::geteuid() != 0) {
    EXPECT_EQ(err.str(), "fanotify_init failed: Operation not permitted\n");
  }
}

}  // namespace
}  // namespace velmora::configure
