/*
 * Tests the service control code against fake programs placed in a temporary folder, which is
 * passed as the search path. Each fake records its arguments and exits with a chosen status or
 * runs a chosen script. Some tests run inside a child process because they change signals,
 * descriptor limits or standard descriptors, or because they expect the process to be ended.
 */
#include "configure/servicectl/service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "testing/child_process.h"
#include "testing/fake_service_manager.h"
#include "testing/string_streams.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// A stop is two systemctl calls, the stop and then reset-failed, while a start is one call.
const Calls kStopCalls = {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}};
const Calls kStartCalls = {{"start", "quorin"}};

TEST(ServiceSearchPath, FindsTheFirstExecutableSystemctl) {
  vhtest::TempDir tmp;
  // findProgram checks for execute permission with access, so this mode 0644 file is passed over.
  tmp.write("local/systemctl", "#!/bin/sh\n", 0644);  // not executable: passed over
  tmp.write("usr-bin/systemctl", "#!/bin/sh\n", 0755);
  tmp.write("later/systemctl", "#!/bin/sh\n", 0755);
  const std::string local = (tmp / "local").string(), usrBin = (tmp / "usr-bin").string();
  // The empty entry between the two colons is passed over. The first executable match wins over
  // the one in the later folder.
  EXPECT_EQ(findProgram("systemctl", local + "::" + usrBin + ":" + (tmp / "later").string()), usrBin + "/systemctl");
  EXPECT_EQ(findProgram("systemctl", local), "");
  // With no search path there is no systemctl, so controlServices falls back to the service
  // command.
  EXPECT_EQ(findProgram("systemctl", std::nullopt), "");
}

TEST(ServiceCommandLines, QuoteTheServiceManagerAsOneWord) {
  struct Case {
    bool start;
    std::string systemctl;
    std::vector<std::string> lines;
  } cases[] = {
      {true, "/usr/bin/systemctl", {"'/usr/bin/systemctl' start quorin"}},
      {false,
       "/usr/bin/systemctl",
       {"'/usr/bin/systemctl' stop quorin", "'/usr/bin/systemctl' reset-failed quorin-daemon"}},
      {false,
       "/opt/it's $(x)/systemctl",
       {"'/opt/it'\\''s $(x)/systemctl' stop quorin", "'/opt/it'\\''s $(x)/systemctl' reset-failed quorin-daemon"}},
      {true, "", {"service quorin start"}},
      {false, "", {"service quorin stop"}},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceCommandLines(c.start, c.systemctl), c.lines) << c.systemctl;
}

class ServiceControl : public testing::Test {
 protected:
  std::string dir() const { return fakes_.dir().string(); }
  vhtest::TempDir tmp_;
  vhtest::FakePrograms fakes_{tmp_ / "bin"};
  vhtest::StringStreams streams_;
};

// Only the first line's status counts: a failed reset-failed still gives 0, and a failed stop is
// reported even when the reset succeeds.
TEST_F(ServiceControl, TheStopsOwnStatusDecidesNotTheResetThatFollows) {
  struct Case {
    std::map<std::string, int> exits;
    int status;
  } cases[] = {
      {{}, 0},
      {{{"stop", 5}}, 5},
      {{{"reset-failed", 3}}, 0},
      {{{"stop", 5}, {"reset-failed", 0}}, 5},
      {{{"stop", -9}}, kActionFailed},  // ended by a signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exits " << testing::PrintToString(c.exits));
    // The record of calls is cleared and the fake is installed again, so each case starts with its
    // own exit statuses and an empty argument list.
    fakes_.clearCalls();
    vhtest::addServiceManager(fakes_, "systemctl", c.exits);
    EXPECT_EQ(controlServices(false, streams_, dir()), c.status);
    EXPECT_EQ(fakes_.arguments("systemctl"), kStopCalls) << "the reset runs whatever the stop gave";
  }
}

TEST_F(ServiceControl, StartStatuses) {
  struct Case {
    int exit;
    int status;
  } cases[] = {{0, 0}, {7, 7}, {-15, kActionFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exit " << c.exit);
    fakes_.clearCalls();
    vhtest::addServiceManager(fakes_, "systemctl", {{"start", c.exit}});
    EXPECT_EQ(controlServices(true, streams_, dir()), c.status) << c.exit;
    EXPECT_EQ(fakes_.arguments("systemctl"), kStartCalls);
  }
}

TEST_F(ServiceControl, AShellThatCannotRunIsAFailure) {
  vhtest::addServiceManager(fakes_, "systemctl");
  fs::create_directories(tmp_ / "empty");
  const int status = vhtest::runInChild([&] {
    controlServices(true, streams_,
                    (tmp_ / "empty").string());  // once with descriptors: the sanitizers' own checks need some
    // With only three descriptors allowed, runProcess cannot start the shell, so the result is not
    // an exit and the status is kActionFailed.
    const rlimit none{3, 3};                     // no descriptor left to start the shell with
    ::setrlimit(RLIMIT_NOFILE, &none);
    return controlServices(true, streams_, dir()) == kActionFailed ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // Neither call reached the fake: the first had no systemctl on its path, and the second never
  // started a shell.
  EXPECT_EQ(fakes_.arguments("systemctl"), Calls{});
}

TEST_F(ServiceControl, WithoutSystemctlTheServiceCommandRuns) {
  // Without systemctl the service command runs, and its arguments put the service name first.
  vhtest::addServiceManager(fakes_, "service", {{"stop", 4}});
  EXPECT_EQ(controlServices(false, streams_, dir()), 4);
  EXPECT_EQ(controlServices(true, streams_, dir()), 0);
  EXPECT_EQ(fakes_.arguments("service"), (Calls{{"quorin", "stop"}, {"quorin", "start"}}));
}

TEST_F(ServiceControl, AFolderWithABlankAndAQuoteIsOneWord) {
  const vhtest::FakePrograms odd(tmp_ / "it's a $(dir)");
  vhtest::addServiceManager(odd, "systemctl");
  EXPECT_EQ(controlServices(false, streams_, odd.dir().string()), 0);
  EXPECT_EQ(odd.arguments("systemctl"), kStopCalls);
}

TEST_F(ServiceControl, TheCommandIgnoresHangUpsAndTheToolsDispositionComesBack) {
  // The fake sends SIGHUP to its own shell. The command must still succeed, and the tool's own
  // SIGHUP handling must be default again afterwards.
  vhtest::addServiceManager(fakes_, "systemctl", {}, "kill -HUP $$");
  EXPECT_EQ(controlServices(true, streams_, dir()), 0) << "a hang-up ended the service command";
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(ServiceControl, AnExceptionAfterTheStopStartsTheServiceAgain) {
  vhtest::addServiceManager(fakes_, "systemctl");
  EXPECT_THROW(
      {
        ServiceStop stop(streams_, dir());
        ASSERT_EQ(stop.stopStatus(), 0);
        throw std::runtime_error("save failed");
      },
      std::runtime_error);
  EXPECT_EQ(fakes_.arguments("systemctl"),
            (Calls{{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}, {"start", "quorin"}}));
  EXPECT_EQ(streams_.errText(), "");

  fakes_.clearCalls();
  // The start fails with status 6, so the destructor's restart writes its message.
  vhtest::addServiceManager(fakes_, "systemctl", {{"start", 6}});
  EXPECT_THROW(
      {
        ServiceStop stop(streams_, dir());
        throw std::runtime_error("save failed");
      },
      std::runtime_error);
  EXPECT_EQ(streams_.errText(), "failed to start services\n") << "the start of the destructor failed";
}

TEST_F(ServiceControl, AFailedStopStartsNothing) {
  vhtest::addServiceManager(fakes_, "systemctl", {{"stop", 5}});
  {
    ServiceStop stop(streams_, dir());
    EXPECT_EQ(stop.stopStatus(), 5);
    // A failed stop leaves nothing pending, so start returns 0 without running any command.
    EXPECT_EQ(stop.start(), 0);
  }
  EXPECT_EQ(fakes_.arguments("systemctl"), kStopCalls);
}

// SIGTERM, SIGINT and SIGHUP that arrive while the service is stopped take effect
// only once it runs again; the service commands themselves get them as usual.
TEST_F(ServiceControl, SignalsAreHeldFromTheStopUntilTheStart) {
  vhtest::addServiceManager(fakes_, "systemctl");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    fakes_.clearCalls();
    const int status = vhtest::runInChild([&] {
      ServiceStop stop(streams_, dir());
      ::raise(sig);
      stop.start();
      return 0;  // not reached: the held signal ends the process after the start
    });
    // The status is 128 plus the signal, after the start call was recorded. This shows the held
    // signal ended the child only once the service was running again.
    EXPECT_EQ(status, 128 + sig) << sig;
    EXPECT_EQ(fakes_.arguments("systemctl"),
              (Calls{{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}, {"start", "quorin"}}))
        << sig;
  }
  vhtest::addServiceManager(fakes_, "systemctl", {}, "[ \"$1\" = start ] && kill -TERM $$");
  const int status = vhtest::runInChild([&] {
    ServiceStop stop(streams_, dir());
    // The command's own shell is killed, because the child's mask no longer holds SIGTERM. The
    // outer /bin/sh survives and exits with 128 plus SIGTERM, so that is the start's status rather
    // than kActionFailed.
    return stop.start() == 128 + SIGTERM ? 0 : 1;  // the shell's report of its command's end
  });
  EXPECT_EQ(status, 0) << "the start command inherited the held signals";
}

// What the service manager prints reaches the caller's streams, each command's lines
// in their order.
TEST_F(ServiceControl, TheServiceManagersLinesReachTheStreams) {
  vhtest::addServiceManager(fakes_, "systemctl", {}, "echo \"said $1\"; echo \"warned $1\" >&2");
  EXPECT_EQ(controlServices(false, streams_, dir()), 0);
  // These streams are not the process's own, so each command's output comes through a pipe and is
  // added in order.
  EXPECT_EQ(streams_.outText(), "said stop\nsaid reset-failed\n");
  EXPECT_EQ(streams_.errText(), "warned stop\nwarned reset-failed\n");
  // A temporary ServiceStop stops and then starts the service; its destructor does nothing more
  // because start has run.
  ServiceStop(streams_, dir()).start();
  EXPECT_EQ(streams_.outText(), "said stop\nsaid reset-failed\nsaid stop\nsaid reset-failed\nsaid start\n");
}

// The process's own streams are the service manager's own descriptors, as before:
// what it prints there depends on what they are (here a terminal).
TEST_F(ServiceControl, TheToolsTerminalIsTheCommandsOwn) {
  const fs::path seen = tmp_ / "seen";
  vhtest::addServiceManager(
      fakes_, "systemctl", {},
      "t=; [ -t 1 ] && t=out; [ -t 2 ] && t=\"$t err\"; echo \"$t\" > " + vhtest::shellWord(seen.string()));
  const int status = vhtest::runInChild([&] {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The codes 2 and 3 tell a failed terminal setup apart from the status controlServices
    // returns.
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return 2;
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (side < 0 || null < 0 || ::dup2(side, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) return 3;
    return controlServices(true, processStreams(), dir());
  });
  EXPECT_EQ(status, 0);
  // The command saw the pseudo-terminal on descriptor 1 and /dev/null on descriptor 2. Pipes would
  // have given an empty line.
  EXPECT_EQ(vhtest::readFile(seen), "out\n");
}

}  // namespace
}  // namespace velmora::configure
