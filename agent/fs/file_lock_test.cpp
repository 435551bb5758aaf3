#include "agent/fs/file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

// flock locks belong to an open file, so two locks of one process exclude each other
// just as two processes do.
TEST(FileLock, ExcludesASecondHolderUntilReleased) {
  vhtest::TempDir tmp;
  const auto path = tmp / "store.lock";
  std::optional<FileLock> first(std::in_place, path);
  EXPECT_EQ(vhtest::fileMode(path), 0600);

  std::atomic<bool> acquired{false};
  auto second = std::async(std::launch::async, [&] {
    FileLock lock(path);
    acquired = true;
  });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(acquired);
  first.reset();
  EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(acquired);
}

// A bounded wait gives up while another holder keeps the lock, and takes it once
// the holder lets go within the wait.
TEST(FileLock, ABoundedWaitGivesUpOrTakesTheLockOnceReleased) {
  using std::chrono::milliseconds;
  vhtest::TempDir tmp;
  const auto path = tmp / "store.lock";
  std::optional<FileLock> first(std::in_place, path);

  const auto start = std::chrono::steady_clock::now();
  try {
    FileLock second(path, milliseconds(300));
    FAIL() << "locked while another holder keeps the lock";
  } catch (const FileLockBusy& e) {
    EXPECT_EQ(std::string(e.what()), "cannot lock " + path.string() + ": it is held by another process");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_LT(waited, milliseconds(3000));

  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(200));
    first.reset();
  });
  EXPECT_NO_THROW(FileLock(path, milliseconds(10000)));
  release.join();
  EXPECT_NO_THROW(FileLock(path, milliseconds(0))) << "a free lock is taken without waiting";
}

TEST(FileLock, ReportsAFileItCannotOpen) {
  vhtest::TempDir tmp;
  const auto path = tmp / "missing/store.lock";
  try {
    FileLock lock(path);
    FAIL() << "locked a file in a missing directory";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot lock " + path.string() + ": No such file or directory");
  }
}

// A link at the lock file's name is never opened through: whoever planted it would
// have root create (or lock, and so hold up) any file it names.
TEST(FileLock, ALinkAtTheNameIsNotFollowed) {
  vhtest::TempDir tmp;
  const auto existing = tmp.write("target", "kept", 0600);
  struct Case {
    const char* name;
    std::filesystem::path target;
  } cases[] = {{"to_a_file.lock", existing}, {"dangling.lock", tmp / "created"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp / c.name;
    std::filesystem::create_symlink(c.target, path);
    try {
      FileLock lock(path, std::chrono::milliseconds(0));
      ADD_FAILURE() << "locked through the link " << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot lock " + path.string() + ": Too many levels of symbolic links");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "created")) << "the link's target was created";
  EXPECT_EQ(vhtest::readFile(existing), "kept");
}

// The lock file's folder may belong to a component's account, which can plant anything
// there: its link above the lock's name leads nowhere (root's folder gets no lock file),
// a FIFO or a second name of root's file in the lock's place is refused, not locked.
TEST(FileLock, NothingAnotherAccountPlantsIsCreatedThroughOrLocked) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  vhtest::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const auto rootsFile = tmp.write("rootonly/secret", "kept", 0600);
  ASSERT_EQ(::chmod((tmp / "rootonly").c_str(), 0700), 0);
  const auto cache = tmp / "cache";
  std::filesystem::create_directory(cache);
  ASSERT_EQ(::chown(cache.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  std::filesystem::create_hard_link(rootsFile, cache / "hard.lock");
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              std::filesystem::create_symlink("../rootonly", cache / "sub");
              if (::mkfifo((cache / "fifo.lock").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
            }),
            0);
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"sub/store.lock", "Too many levels of symbolic links"},
      {"fifo.lock", "Operation not permitted"},
      {"hard.lock", "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      FileLock lock(cache / c.name, std::chrono::milliseconds(0));
      ADD_FAILURE() << "locked " << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot lock " + (cache / c.name).string() + ": " + c.reason);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "rootonly/store.lock")) << "made through the account's link";
  // Root's own lock in the account's folder is made and taken as before.
  EXPECT_NO_THROW(FileLock(cache / "store.lock", std::chrono::milliseconds(0)));
  EXPECT_EQ(vhtest::fileMode(cache / "store.lock"), 0600);
}

}  // namespace
}  // namespace velmora::agent
