// One writable registry shared by threads that write, read, save and subscribe
// while the change signals run; built for ThreadSanitizer (label concurrency).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/settings/change_notification.h"
#include "agent/settings/store/settings_store.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {

using storetest::StoreFiles;

constexpr int kWriters = 2;
constexpr int kRounds = 200;

TEST(SharedRegistry, WritesReadsSavesAndSubscriptionsRunTogether) {
  StoreFiles files;
  SettingsRegistry registry(files.storeFile(), files.keys());
  registry.requireLoaded();  // made writable before any thread shares it

  // A subscription that lives through the run hears every write of the shared path,
  // and reads the registry from inside its callback.
  std::atomic<int> heard = 0;
  std::atomic<int> readInCallback = 0;
  SettingChangeNotification lasting(registry, "/shared", [&](const std::string& path, const SettingValue&) {
    heard.fetch_add(1);
    if (path == "/shared" && !registry.get("/shared").isNull) readInCallback.fetch_add(1);
  });

  // Every thread does a fixed number of rounds: the lock prefers readers, so threads
  // that read until the writers finish could hold the writers off for long.
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        registry.set("/w/" + std::to_string(w) + "/" + std::to_string(i), static_cast<int64_t>(i));
        registry.set("/shared", "writer " + std::to_string(w));
      }
    });
  }
  threads.emplace_back([&] {  // subscribes and unsubscribes while the signals run
    for (int i = 0; i < kRounds; ++i) {
      SettingChangeNotification passing(registry, "/w", [](const std::string&, const SettingValue&) {});
      SettingChangeNotification nested(registry, "/shared", [](const std::string&, const SettingValue&) {});
    }
  });
  threads.emplace_back([&] {  // reads every way
    for (int i = 0; i < kRounds; ++i) {
      (void)registry.get("/shared");
      (void)registry.getAll("/w");
      (void)registry.getChildren("/w");
      int64_t number = 0;
      (void)registry.getNumber("/w/0/0", number);
    }
  });
  threads.emplace_back([&] {  // saves under the shared lock
    for (int i = 0; i < kRounds / 10; ++i) registry.save();
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(heard.load(), kWriters * kRounds);
  EXPECT_EQ(readInCallback.load(), kWriters * kRounds);
  EXPECT_EQ(registry.getAll("/w").size(), static_cast<size_t>(kWriters * kRounds));
  registry.save();
  const LoadedStore saved = loadSettingsStore(files.storeFile(), files.keys());
  EXPECT_FALSE(saved.failed);
  size_t savedWrites = 0;
  for (const auto& entry : saved.store) savedWrites += entry.first.starts_with("/w/") ? 1 : 0;
  EXPECT_EQ(savedWrites, static_cast<size_t>(kWriters * kRounds));
  EXPECT_EQ(saved.store.at("/shared"), registry.get("/shared"));
}

}  // namespace
}  // namespace velmora::agent
