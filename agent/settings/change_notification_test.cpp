/*
 * Tests subscriptions to setting changes against a registry built for each test from a test store
 * file and keys. The tests cover one shared entry per normalised path, callbacks for the changed
 * path and its ancestors called root first, the 512-path limit, unsubscribing from inside a
 * callback, reading the registry from a callback, and use from several threads. The watched-path
 * count is seen only through the limit. watchedPaths fills the free slots with probe subscriptions
 * and drops them again, so it leaves the count as it found it.
 */
#include "agent/settings/change_notification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

class Subscriptions : public testing::Test {
 protected:
  void SetUp() override { registry_ = std::make_unique<SettingsRegistry>(files_.storeFile(), files_.keys()); }
  std::unique_ptr<SettingChangeNotification> subscribe(const std::string& path,
                                                       SettingChangeNotification::Callback cb = nullptr) {
    // A null callback becomes one that does nothing, so tests that only need a path watched can
    // leave it out.
    if (!cb) cb = [](const std::string&, const SettingValue&) {};
    return std::make_unique<SettingChangeNotification>(*registry_, path, std::move(cb));
  }
  // How many paths are watched, as the limit shows it: the fresh paths a subscription
  // is still accepted for, subtracted from 512 (and released again).
  std::size_t watchedPaths() {
    // Each probe path is fresh, so each accepted probe takes one slot. For example, with one path
    // watched, 511 probes are accepted and the next is refused, giving 512 - 511 = 1.
    std::vector<std::unique_ptr<SettingChangeNotification>> probes;
    try {
      while (probes.size() <= kMaxWatchedPaths) probes.push_back(subscribe("/probe/" + std::to_string(probes.size())));
    } catch (const std::runtime_error&) {
    }
    // The probes are dropped when the vector goes out of scope, which frees their entries again.
    return kMaxWatchedPaths - probes.size();
  }
  StoreFiles files_;
  std::unique_ptr<SettingsRegistry> registry_;
};

// Subscriptions to two spellings of one path are expected to share one watched entry. Its
// callbacks run in the order the subscriptions were made, because each slot is connected at the
// back of the signal.
TEST_F(Subscriptions, ShareOneEntryPerNormalisedPath) {
  std::vector<std::string> heard;
  const auto hear = [&heard](const char* who) {
    return [&heard, who](const std::string&, const SettingValue&) { heard.push_back(who); };
  };
  auto first = subscribe("/global/cloud", hear("first"));
  auto second = subscribe("//global/cloud/", hear("second"));
  EXPECT_EQ(watchedPaths(), 1u);
  registry_->set("/global/cloud", "a");
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
  // The entry stays while the second subscription still uses it, and goes with the last one.
  first.reset();
  EXPECT_EQ(watchedPaths(), 1u);
  registry_->set("/global/cloud", "b");
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "second"}));
  second.reset();
  EXPECT_EQ(watchedPaths(), 0u);
  // With no subscriber left, this write reaches no callback, so heard stays at three.
  registry_->set("/global/cloud", "c");
  EXPECT_EQ(heard.size(), 3u);
}

// The subscriptions are made out of order, yet their callbacks run from "/" down, because the
// order comes from walking the changed key, not from the map. "/global/cloudx" shares the text
// "/global/cloud" but is not an ancestor, so it is not called. Each callback receives the changed
// path and its value, not its own path.
TEST_F(Subscriptions, AncestorsHearInOrderAndACommonPrefixSiblingDoesNot) {
  std::vector<std::string> order;
  std::vector<std::unique_ptr<SettingChangeNotification>> subs;
  for (const char* p :
       {"/global/cloud/proxy/host", "/global/cloudx", "/global", "/", "/global/cloud/proxy", "/global/cloud"}) {
    subs.push_back(subscribe(p, [&order, p = std::string(p)](const std::string& path, const SettingValue& v) {
      EXPECT_EQ(path, "/global/cloud/proxy/host");
      EXPECT_EQ(v, stringValue("h"));
      order.push_back(p);
    }));
  }
  registry_->set("/global/cloud/proxy/host", "h");
  const std::vector<std::string> expected = {"/", "/global", "/global/cloud", "/global/cloud/proxy",
                                             "/global/cloud/proxy/host"};
  EXPECT_EQ(order, expected);
}

// 512 distinct paths fill the limit exactly.
TEST_F(Subscriptions, AtMost512PathsAreWatched) {
  std::vector<std::unique_ptr<SettingChangeNotification>> subs;
  for (int i = 0; i < 512; ++i) subs.push_back(subscribe("/p/" + std::to_string(i)));
  // Both a fresh path and one that is already watched are refused, because the limit is checked on
  // the number of entries before the key is looked up.
  for (const char* refused : {"/p/512", "/p/7"}) {
    try {
      subscribe(refused);
      ADD_FAILURE() << refused << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "too many observers");
    }
  }
  // The refused subscription left no count on /p/7: its one subscriber frees it.
  subs[7].reset();
  EXPECT_EQ(watchedPaths(), 511u);
  // The slot freed by /p/7 takes a new path.
  EXPECT_NO_THROW(subs[7] = subscribe("/p/512"));
}

// Dropping its own subscription during the emission must not free the entry under the running
// signal. The check inside the callback can take the registry lock only because emissions run with
// no lock held.
TEST_F(Subscriptions, UnsubscribingInsideTheCallbackStopsFurtherCalls) {
  int calls = 0;
  std::unique_ptr<SettingChangeNotification> self;
  self = subscribe("/a", [&](const std::string&, const SettingValue&) {
    ++calls;
    self.reset();
    EXPECT_EQ(watchedPaths(), 1u);  // kept by the emission in progress
  });
  // After set returns, the emission has given back its use, so the entry is gone and the second
  // write reaches no callback.
  registry_->set("/a", true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(watchedPaths(), 0u);
  registry_->set("/a", false);
  EXPECT_EQ(calls, 1);
}

// Setting /a/b notifies the ancestor /a with the changed path /a/b. The callback can read the new
// value 3, because notifications run after the write lock is released.
TEST_F(Subscriptions, CallbacksMayReadTheRegistry) {
  SettingValue seen;
  auto sub = subscribe("/a", [&](const std::string& path, const SettingValue&) { seen = registry_->get(path); });
  registry_->set("/a/b", int64_t{3});
  EXPECT_EQ(seen, intValue(3));
}

// Writers, subscribers and readers on several threads at once.
TEST_F(Subscriptions, ConcurrentWritesSubscriptionsAndReads) {
  std::atomic<int> heard{0};
  // A subscription to "/" hears every set and erase anywhere in the store.
  auto steady = subscribe("/", [&](const std::string&, const SettingValue&) { ++heard; });
  std::vector<std::thread> threads;
  // Three writers, each on its own path, make 200 writes each.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) registry_->set("/w/" + std::to_string(t), int64_t{i});
    });
  }
  // This thread repeatedly subscribes to a writer's path and drops the subscription while the
  // writers run.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      auto sub = subscribe("/w/" + std::to_string(i % 3), [](const std::string&, const SettingValue&) {});
      registry_->get("/w/0");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      std::unique_ptr<SettingChangeNotification> own;
      // The erase of /w/9 notifies synchronously on this thread even though /w/9 was never stored,
      // so the callback has already reset own by the next line.
      own = subscribe("/w/9", [&own](const std::string&, const SettingValue&) { own.reset(); });
      registry_->erase("/w/9");
      EXPECT_EQ(own, nullptr);
    }
  });
  for (auto& th : threads) th.join();
  // 600 writes plus 200 erases, each of which reaches "/": 800.
  EXPECT_EQ(heard.load(), 3 * 200 + 200);
  steady.reset();
  // Every temporary subscription is gone, and dropping steady frees "/", so no path is left
  // watched.
  EXPECT_EQ(watchedPaths(), 0u);
}

}  // namespace
}  // namespace velmora::agent
