// Another account racing the support archive in the folders it shares with it: it
// swaps the new collection folder for a link, or exchanges a log file for a link to a
// root-only file while the logs are copied. Bounded loops that must never succeed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "agent/host/shell_command.h"
#include "configure/diagnostics/archive/support_archive_test_fixture.h"
#include "testing/emulation.h"
#include "testing/other_account.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

// Runs of the action a race test makes. The race is between the kernel's renames and
// the action's own calls, alike on every architecture; under emulation each run takes
// several times longer, so the cross trees make a quarter of the runs.
int runs() { return vhtest::underEmulation() ? 5 : 20; }
constexpr char kSecret[] = "root only secret";

// Repeats step as the other account on a thread of its own until it is destroyed.
// The constructor returns once that account's process runs, so that the process
// cannot inherit a descriptor of the action (a pipe it would hold open for ever).
class Racer {
 public:
  Racer(const fs::path& stateDir, std::function<void()> step)
      : stopFile_(stateDir / "stop"), thread_([this, step, ready = stateDir / "ready"] {
          status_ = vhtest::asOtherAccount([&] {
            std::ofstream(ready) << "ready";
            while (!fs::exists(stopFile_)) step();
          });
        }) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(stateDir / "ready") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Racer() { stop(); }
  int stop() {
    if (thread_.joinable()) {
      std::ofstream(stopFile_) << "stop";
      thread_.join();
    }
    return status_;
  }

 private:
  fs::path stopFile_;
  std::atomic<int> status_{-1};
  std::thread thread_;
};

class ArchiveRace : public testing::Test {
 protected:
  void SetUp() override {
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
    ::chmod(f_.install().parent_path().c_str(), 0755);  // the other account reaches its folders
    for (const char* folder : {"racer", "racer-state"}) {
      fs::create_directories(f_ / folder);
      ASSERT_EQ(::chown((f_ / folder).c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    }
    std::ofstream(f_ / "secret") << kSecret;
    ::chmod((f_ / "secret").c_str(), 0600);
  }
  // Runs the action in keep mode runs() times; each archive is checked, then removed so
  // that the next run of the same second can make its own.
  void runAll(const std::function<void(const fs::path& archive)>& check, int status = 0) {
    for (int i = 0, n = runs(); i < n; ++i) {
      const Outcome o = f_.run(false, true);
      EXPECT_EQ(o.status, status) << i << o.err;
      for (const auto& entry : fs::directory_iterator(f_.install() / "var/tmp")) {
        if (entry.path().extension() != ".tgz") continue;
        check(entry.path());
        fs::remove(entry.path());
      }
    }
  }
  static std::string contentOf(const fs::path& archive, const std::string& members = "") {
    std::string text;
    agent::runShellCommand(("tar -xzOf '" + archive.string() + "' " + members).c_str(), text);
    return text;
  }
  // A module folder of the racer's, and the programs the listing of its files used to
  // be handed to.
  fs::path moduleFolder() {
    const fs::path modules = f_.install() / "var/lib/modules/av";
    fs::create_directories(modules);
    EXPECT_EQ(::chown(modules.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    f_.linkTools({"sh", "find", "cat", "grep", "ls"});
    return modules;
  }
  ArchiveFixture f_;
};

// In a sticky var/tmp nobody but root can rename root's collection folder, so the
// collection never lands in a folder of the racer's choice; a var/tmp without the
// sticky bit is refused before a folder is made.
TEST_F(ArchiveRace, CollectionFolderSwapNeverSucceeds) {
  const fs::path tmp = f_.install() / "var/tmp";
  fs::create_directories(tmp);
  const fs::path racer = f_ / "racer";
  for (const mode_t mode : {01777, 0777}) {
    ASSERT_EQ(::chmod(tmp.c_str(), mode), 0);
    fs::remove(f_ / "racer-state/stop");
    fs::remove(f_ / "racer-state/ready");
    Racer race(f_ / "racer-state", [&] {
      std::error_code ec;
      for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        if (folder.extension() == ".tgz" || !fs::is_directory(fs::symlink_status(folder, ec))) continue;
        if (::rename(folder.c_str(), (tmp / "moved").c_str()) != 0) continue;
        fs::create_symlink(racer, folder, ec);
        std::ofstream(racer / "won") << folder.string();
      }
    });
    runAll(
        [](const fs::path& archive) {
          EXPECT_NE(contentOf(archive).find("-------- Users list --------"), std::string::npos);
        },
        mode == 01777 ? 0 : kActionFailed);
    EXPECT_EQ(race.stop(), 0);
  }
  EXPECT_TRUE(fs::is_empty(racer)) << "the racer won or was written to";
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "moved")));
}

// A log file of a folder the racer owns, exchanged again and again for a link to a
// root-only file: the copy ends at the exchange and the secret never reaches the
// archive.
TEST_F(ArchiveRace, LogFileExchangeNeverCopiesTheLinkedFile) {
  const fs::path logs = f_.install() / "var/log/qzr";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path secret = f_ / "secret";
  {
    Racer race(f_ / "racer-state", [&] {
      std::error_code ec;
      std::ofstream(logs / "new") << "own log\n";
      fs::rename(logs / "new", logs / "a.log", ec);
      fs::create_symlink(secret, logs / "link", ec);
      fs::rename(logs / "link", logs / "a.log", ec);
    });
    runAll([](const fs::path& archive) { EXPECT_EQ(contentOf(archive).find(kSecret), std::string::npos); });
    EXPECT_EQ(race.stop(), 0);
  }
  EXPECT_EQ(vhtest::readFile(secret), kSecret);
}

// A module file exchanged again and again for a link to a root-only file, between the
// moment the listing finds it and the moment it is read: the secret never reaches the
// archive.
TEST_F(ArchiveRace, ModuleFileExchangeNeverListsTheLinkedFile) {
  const fs::path modules = moduleFolder();
  const fs::path secret = f_ / "secret";
  {
    Racer race(f_ / "racer-state", [&] {
      std::error_code ec;
      if (!fs::exists(modules / "version.txt")) std::ofstream(modules / "version.txt") << "7\n";
      std::ofstream(modules / "new") << "{}\n";
      fs::rename(modules / "new", modules / "update.jso", ec);
      fs::create_symlink(secret, modules / "link", ec);
      fs::rename(modules / "link", modules / "update.jso", ec);
    });
    runAll([](const fs::path& archive) {
      EXPECT_EQ(contentOf(archive).find(kSecret), std::string::npos);
      // The racer's own file is listed.
      EXPECT_NE(contentOf(archive, "--wildcards '*/product.txt'").find("/version.txt\n7\n"), std::string::npos);
    });
    EXPECT_EQ(race.stop(), 0);
  }
  EXPECT_EQ(vhtest::readFile(secret), kSecret);
}

// A FIFO swapped in for a module file, fed by the racer whenever a reader opens it: the
// listing never waits on it nor takes what it is fed, so every run ends at once and
// its product data stays small.
TEST_F(ArchiveRace, ModuleFifoNeverHoldsTheListingUp) {
  const fs::path modules = moduleFolder();
  constexpr size_t kFeed = 64 * 1024 * 1024;  // per reader met
  Racer race(f_ / "racer-state", [&] {
    std::error_code ec;
    std::ofstream(modules / "new") << "{}\n";
    fs::rename(modules / "new", modules / "update.jso", ec);
    ::mkfifo((modules / "fifo").c_str(), 0666);
    fs::rename(modules / "fifo", modules / "update.jso", ec);
    // Opening for writing without blocking succeeds only while a reader waits.
    const int fd = ::open((modules / "update.jso").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away ends the feeding
    ::fcntl(fd, F_SETFL, 0);
    const std::string chunk(65536, 'f');
    for (size_t fed = 0; fed<kFeed&& ::write(fd, chunk.data(), chunk.size())> 0;) fed += chunk.size();
    ::close(fd);
  });
  const auto began = std::chrono::steady_clock::now();
  runAll(
      [](const fs::path& archive) { EXPECT_LT(contentOf(archive, "--wildcards '*/product.txt'").size(), 1u << 20); });
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_EQ(race.stop(), 0);
}

}  // namespace
}  // namespace velmora::configure
