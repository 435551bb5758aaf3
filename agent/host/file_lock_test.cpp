#include "agent/host/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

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

}  // namespace
}  // namespace velmora::agent
