// Another account racing the support archive in the folders it shares with it: it
// swaps the new collection folder for a link, or exchanges a log file for a link to a
// root-only file while the logs are copied. Bounded loops that must never succeed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/process/shell_command.h"
#include "configure/diagnostics/archive/support_archive_test_fixture.h"
#include "testing/other_account.h"
#include "testing/race_runs.h"
#include "testing/racer.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

// Runs of the action a race test makes.
int runs() { return vhtest::racingRuns(12); }
constexpr char kSecret[] = "root only secret";

class ArchiveRace : public testing::Test {
 protected:
  void SetUp() override {
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
    ::chmod(f_.install().parent_path().c_str(), 0755);  // the other account reaches its folders
    fs::create_directories(f_ / "racer");
    ASSERT_EQ(::chown((f_ / "racer").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    std::ofstream(f_ / "secret") << kSecret;
    ::chmod((f_ / "secret").c_str(), 0600);
  }
  // Runs the action in keep mode runs() times; each archive is checked, then removed so
  // that the next run of the same second can make its own. While unmet says a run has
  // yet to show what the racer's timing may deny it, runs go on, four times as many at most.
  // Where the runs are raced (raced), at least one has a whole step of the racer within
  // it, and runs go on, four times as many at most, until one has.
  void runAll(const vhtest::Racer& race, const std::function<void(const fs::path& archive)>& check, int status = 0,
              const std::function<bool()>& unmet = nullptr, bool raced = true) {
    ASSERT_TRUE(race.started()) << "the racer never ran";
    int met = 0;
    for (int i = 0, n = runs(); i < n || (((raced && met == 0) || (unmet && unmet())) && i < 4 * n); ++i) {
      Outcome o;
      met += race.wholeStepsDuring([&] { o = f_.run(false, true); }) > 0;
      EXPECT_EQ(o.status, status) << i << o.err;
      for (const auto& entry : fs::directory_iterator(f_.install() / "var/tmp")) {
        if (entry.path().extension() != ".tgz") continue;
        check(entry.path());
        fs::remove(entry.path());
      }
    }
    if (raced) EXPECT_GT(met, 0) << "no run had a whole step of the racer within it";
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
    vhtest::Racer race([&] {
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
        race,
        [](const fs::path& archive) {
          EXPECT_NE(contentOf(archive).find("-------- Users list --------"), std::string::npos);
        },
        mode == 01777 ? 0 : kActionFailed, nullptr, mode == 01777);  // a var/tmp refused at once is not raced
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
    // Its own log stays in place a while between exchanges, so that some copies can
    // take it whole.
    vhtest::Racer race([&] {
      std::error_code ec;
      std::ofstream(logs / "new") << "own log\n";
      fs::rename(logs / "new", logs / "a.log", ec);
      ::usleep(2000);
      fs::create_symlink(secret, logs / "link", ec);
      fs::rename(logs / "link", logs / "a.log", ec);
      ::usleep(200);
    });
    ASSERT_TRUE(race.started());
    int runsMade = 0, ownCopied = 0;
    runAll(
        race,
        [&](const fs::path& archive) {
          const std::string content = contentOf(archive);
          EXPECT_EQ(content.find(kSecret), std::string::npos);
          ownCopied += content.find("own log\n") != std::string::npos ? 1 : 0;
          ++runsMade;
        },
        0, [&] { return ownCopied == 0; });
    EXPECT_EQ(race.stop(), 0);
    EXPECT_GE(runsMade, runs()) << "a run made no archive";
    EXPECT_GT(ownCopied, 0) << "the racer's own log never reached an archive";
  }
  EXPECT_EQ(vhtest::readFile(secret), kSecret);
}

// The installation's var/log is root's link into a folder another account owns; that
// account swaps its folder for a link to a root-only folder and back, again and again,
// while the archive is made and its logs deleted. Whatever the timing, the clean-up
// deletes only the folder it copied, never the root-only folder's files.
TEST_F(ArchiveRace, LogFolderSwappedForALinkBeforeTheCleanUpKeepsRootsFiles) {
  const fs::path theirs = f_ / "racer/logs", aside = f_ / "racer/aside", rootOnly = f_ / "rootonly";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  fs::create_directories(rootOnly);
  std::ofstream(rootOnly / "keep.log") << kSecret;
  ::chmod(rootOnly.c_str(), 0700);
  const fs::path log = f_.install() / "var/log";
  fs::remove_all(log);
  fs::create_symlink(theirs, log);
  int archived = 0;
  {
    vhtest::Racer race([&] {
      std::error_code ec;
      if (!fs::exists(theirs / "own.log", ec)) std::ofstream(theirs / "own.log") << "own log\n";
      if (::rename(theirs.c_str(), aside.c_str()) != 0) return;
      fs::create_symlink(rootOnly, theirs, ec);
      ::usleep(500);
      fs::remove(theirs, ec);
      ::rename(aside.c_str(), theirs.c_str());
      ::usleep(500);
    });
    ASSERT_TRUE(race.started());
    // A loaded machine may let the racer swap the folder through every run, or through
    // none: runs go on, at most four times as many, until one has copied the racer's own
    // log and one has had a whole swap within it.
    int met = 0;
    for (int i = 0, n = runs(); i < n || ((archived == 0 || met == 0) && i < 4 * n); ++i) {
      Outcome o;
      met += race.wholeStepsDuring([&] { o = f_.run(true, false); }) > 0;
      EXPECT_EQ(o.status, 0) << i << o.err;
      archived += f_.has(o.listing, "log/own.log") ? 1 : 0;
      for (const auto& entry : fs::directory_iterator(f_.install() / "var/tmp")) fs::remove(entry.path());
      ASSERT_TRUE(fs::exists(rootOnly / "keep.log")) << "root's folder was emptied in run " << i;
    }
    EXPECT_EQ(race.stop(), 0);
    EXPECT_GT(met, 0) << "no run had a whole swap within it";
  }
  EXPECT_EQ(vhtest::readFile(rootOnly / "keep.log"), kSecret);
  EXPECT_GT(archived, 0) << "the racer's own log never reached an archive";
}

// A module file exchanged again and again for a link to a root-only file, between the
// moment the listing finds it and the moment it is read: the secret never reaches the
// archive.
TEST_F(ArchiveRace, ModuleFileExchangeNeverListsTheLinkedFile) {
  const fs::path modules = moduleFolder();
  const fs::path secret = f_ / "secret";
  {
    vhtest::Racer race([&] {
      std::error_code ec;
      if (!fs::exists(modules / "version.txt")) std::ofstream(modules / "version.txt") << "7\n";
      std::ofstream(modules / "new") << "{}\n";
      fs::rename(modules / "new", modules / "update.jso", ec);
      fs::create_symlink(secret, modules / "link", ec);
      fs::rename(modules / "link", modules / "update.jso", ec);
    });
    runAll(race, [](const fs::path& archive) {
      EXPECT_EQ(contentOf(archive).find(kSecret), std::string::npos);
      // The racer's own file is listed.
      EXPECT_NE(contentOf(archive, "--wildcards '*/product.txt'").find("/version.txt\n7\n"), std::string::npos);
    });
    EXPECT_EQ(race.stop(), 0);
  }
  EXPECT_EQ(vhtest::readFile(secret), kSecret);
}

// A module folder's subfolder exchanged again and again with a link to a root-only
// folder (renameat2 RENAME_EXCHANGE), between the moment the listing of the module
// folder shows it and the moment it is walked into: the root-only folder's names,
// modes and owners never reach product.txt, and the racer's own folder is listed
// under either name.
TEST_F(ArchiveRace, ModuleSubfolderExchangeNeverListsTheLinkedFolder) {
  const fs::path modules = moduleFolder();
  const fs::path rootOnly = f_ / "rootonly";
  fs::create_directories(rootOnly);
  std::ofstream(rootOnly / "root-only-name") << kSecret;
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::create_directory(modules / "one");
              std::ofstream(modules / "one/own-entry") << "own\n";
              fs::create_symlink(rootOnly, modules / "two");
            }),
            0);
  const std::string one = (modules / "one").string(), two = (modules / "two").string();
  std::map<std::string, int> walkedAs;
  {
    vhtest::Racer race([&] { ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(), RENAME_EXCHANGE); });
    runAll(
        race,
        [&](const fs::path& archive) {
          const std::string product = contentOf(archive, "--wildcards '*/product.txt'");
          EXPECT_EQ(product.find("root-only-name"), std::string::npos) << product;
          EXPECT_EQ(product.find(rootOnly.string() + ":"), std::string::npos);
          for (const std::string& name : {one, two})
            if (product.find("\n" + name + ":\ntotal ") != std::string::npos &&
                product.find(" own-entry\n") != std::string::npos)
              ++walkedAs[name];
        },
        0, [&] { return walkedAs.size() < 2; });
    EXPECT_EQ(race.stop(), 0);
  }
  // The racer's folder was walked into under both its names: the exchanges went on
  // through the runs.
  EXPECT_EQ(walkedAs.size(), 2u);
}

// A FIFO swapped in for a module file, fed by the racer whenever a reader opens it: the
// listing never waits on it nor takes what it is fed, so every run ends at once and
// its product data stays small.
TEST_F(ArchiveRace, ModuleFifoNeverHoldsTheListingUp) {
  const fs::path modules = moduleFolder();
  constexpr size_t kFeed = 64 * 1024 * 1024;  // per reader met
  vhtest::Racer race([&] {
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
  runAll(race, [](const fs::path& archive) {
    EXPECT_LT(contentOf(archive, "--wildcards '*/product.txt'").size(), 1u << 20);
  });
  // A listing held up by the FIFO waits for ever; thirty seconds a run is far above what
  // a run takes on a machine busy with the other tests (half a second on an idle one,
  // eleven seen with four times as many tests at once as cores).
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30) * runs());
  EXPECT_EQ(race.stop(), 0);
}

// How many bytes this process has written with write(2) and its kind so far.
std::uint64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return 0;
}

// A log file of the racer's that is empty whenever it is not being read: each open of
// it (the copy's) makes the racer size it to 256 MiB at once, and empty it again soon
// after. The copy goes by the size seen at its open, so it never writes the zeros of a
// size that came later.
TEST_F(ArchiveRace, ALogFileSizedAfterItsOpenIsNeverCopiedPastThatSize) {
  const fs::path logs = f_.install() / "var/log/qzr";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path file = logs / "flip.log";
  constexpr off_t kFlipped = off_t{256} << 20;
  {
    vhtest::Racer race([&] {
      static const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      static const int watch = [] {
        const int in = ::inotify_init1(IN_CLOEXEC);
        return in;
      }();
      static const bool watching = ::inotify_add_watch(watch, file.c_str(), IN_OPEN) >= 0;
      if (fd < 0 || !watching) return;
      struct pollfd ready {
        watch, POLLIN, 0
      };
      if (::poll(&ready, 1, 100) <= 0) return;
      alignas(struct inotify_event) char events[4096];
      if (::read(watch, events, sizeof events) <= 0) return;
      ::ftruncate(fd, kFlipped);
      vhtest::Racer::countMeeting();
      ::usleep(200000);
      ::ftruncate(fd, 0);
    });
    ASSERT_TRUE(race.started());
    for (int i = 0, n = runs(); i < n; ++i) {
      const std::uint64_t before = bytesWritten();
      const auto began = std::chrono::steady_clock::now();
      const Outcome o = f_.run(false, true);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_LT(bytesWritten() - before, std::uint64_t{32} << 20)
          << "run " << i << " wrote the zeros of a size set after the open";
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
      EXPECT_TRUE(f_.has(o.listing, "log/qzr/flip.log"));
      for (const auto& entry : fs::directory_iterator(f_.install() / "var/tmp")) fs::remove(entry.path());
    }
    EXPECT_EQ(race.stop(), 0);
    EXPECT_GT(race.meetings(), 0u) << "the racer never sized the file after an open";
  }
}

// Folders and files of another account's log folder, open to its group: their copies
// in the collection are not (a member of the group would change what is archived).
TEST_F(ArchiveRace, CopiesOfGroupWritableLogsAreNotGroupWritable) {
  const fs::path logs = f_.install() / "var/log/qzr";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::create_directory(logs / "shared");
              std::ofstream(logs / "shared/open.log") << "open\n";
              ::chmod((logs / "shared").c_str(), 0777);
              ::chmod((logs / "shared/open.log").c_str(), 0666);
            }),
            0);
  const Outcome o = f_.run(false, true);
  ASSERT_TRUE(o.archive) << o.err;
  std::string listing;
  for (const auto& entry : fs::directory_iterator(f_.install() / "var/tmp"))
    agent::runShellCommand(("tar -tvzf '" + entry.path().string() + "'").c_str(), listing);
  const auto modeOf = [&](const std::string& member) {
    const size_t at = listing.find(member + "\n");
    if (at == std::string::npos) return std::string("missing");
    const size_t line = listing.rfind('\n', at);
    return listing.substr(line == std::string::npos ? 0 : line + 1, 10);
  };
  EXPECT_EQ(modeOf("/log/qzr/shared/"), "drwxr-x---") << listing;
  EXPECT_EQ(modeOf("/log/qzr/shared/open.log"), "-rw-r-----") << listing;
}

// A module folder of another account's with folders nested deeper than any path may
// be long and signature files at the bottom: the listing leaves out what no path can
// name, the product section stays within its budget and the run ends soon.
TEST_F(ArchiveRace, ADeepModuleTreeKeepsTheProductSectionInItsBudget) {
  const fs::path modules = moduleFolder();
  constexpr int kDepth = 1000, kFiles = 4000;
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              const std::string name(250, 'd');
              int fd = ::open(modules.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              for (int level = 0; fd >= 0 && level < kDepth; ++level) {
                ::mkdirat(fd, name.c_str(), 0755);
                const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(fd);
                fd = below;
              }
              for (int i = 0; fd >= 0 && i < kFiles; ++i) {
                const int file =
                    ::openat(fd, (std::to_string(i) + ".version").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (file >= 0) ::close(file);
              }
              if (fd < 0) throw std::runtime_error("cannot plant the tree");
              ::close(fd);
            }),
            0);
  const auto began = std::chrono::steady_clock::now();
  const Outcome o = f_.run(false, true);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(120));
  ASSERT_TRUE(o.archive) << o.err;
  for (const auto& entry : fs::directory_iterator(f_.install() / "var/tmp")) {
    const std::string product = contentOf(entry.path(), "--wildcards '*/product.txt'");
    EXPECT_LE(product.size(), (size_t{64} << 20) + 4096) << "product.txt";
    EXPECT_NE(product.find(" left out: a path longer than"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::configure
