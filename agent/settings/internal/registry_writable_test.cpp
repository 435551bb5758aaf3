// What only the writable implementation does, which no operation of the programs
// reaches through a handle: the quiet save of its save timer and destructor, and the
// transaction notifiers with their worker.
#include "agent/settings/internal/registry_writable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "agent/settings/store/settings_store.h"
#include "testing/log_capture.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

TEST(WritableImplementation, QuietSaveWritesTheStoreAndRefusesOneThatFailedToLoad) {
  StoreFiles files;
  vhtest::LogCapture log{LOG_LEVEL_WARNING};
  SettingsRegistry registry(files.storeFile(), files.keys());
  registry.set("/a/b", true);
  ASSERT_TRUE(RegistryWriteAccess::writable(registry).saveQuietly());
  EXPECT_EQ(loadSettingsStore(files.storeFile(), files.keys()).store.at("/a/b"), boolValue(true));

  const auto bad = files.dir().write("var/cache/settings.bad.enc", "not a store");
  SettingsRegistry failed(bad, files.keys());
  failed.set("/a", true);
  EXPECT_TRUE(failed.loadFailed());
  EXPECT_FALSE(RegistryWriteAccess::writable(failed).saveQuietly());
  EXPECT_EQ(vhtest::readFile(bad), "not a store");
}

// Transaction notifiers over a registry of the test's own. The notifier worker runs
// its tasks one at a time in the order queued, so once a notifier added last has
// heard a change made last, every task queued before it has run to its end.
class TransactionNotifiers : public testing::Test {
 protected:
  struct Combiner : ChangeCombiner {
    SettingChanges combine(const SettingValues& o, const SettingValues& n) const override {
      SettingChanges out;
      for (const auto& [p, v] : o) out[p].first = v;
      for (const auto& [p, v] : n) out[p].second = v;
      return out;
    }
  };
  // Adds a notifier at the prefix whose change maps land in received_[prefix], each
  // once the test has opened the gate.
  void addNotifier(const std::string& prefix) {
    RegistryWriteAccess::writable(registry_).addTransactionNotifier(prefix, std::make_shared<Combiner>(),
                                                                    [this, prefix](const SettingChanges& c) {
                                                                      gateOpen_.wait();
                                                                      std::lock_guard guard(receivedMutex_);
                                                                      received_[prefix].push_back(c);
                                                                    });
  }
  // Waits until every task queued so far has run: a notifier of its own hears a change
  // of its own.
  void drain() {
    const std::string prefix = "/drain/" + std::to_string(drains_++);
    auto heard = std::make_shared<std::promise<void>>();
    RegistryWriteAccess::writable(registry_).addTransactionNotifier(
        prefix, std::make_shared<Combiner>(), [heard](const SettingChanges&) { heard->set_value(); });
    registry_.set(prefix, true);
    ASSERT_EQ(heard->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  std::vector<SettingChanges> received(const std::string& prefix) {
    std::lock_guard guard(receivedMutex_);
    return received_[prefix];
  }

  StoreFiles files_;
  SettingsRegistry registry_{files_.storeFile(), files_.keys(), SettingsMap{{"/x/old", intValue(1)}}};
  std::promise<void> gate_;
  std::shared_future<void> gateOpen_ = gate_.get_future().share();
  std::mutex receivedMutex_;
  std::map<std::string, std::vector<SettingChanges>> received_;
  int drains_ = 0;
};

TEST_F(TransactionNotifiers, GetTheirPartOfEachChangeSetAndGoOnceTheirTasksHaveRun) {
  addNotifier("/x");
  addNotifier("/y");
  registry_.set("/x/old", int64_t{2});
  registry_.erase("/x");
  registry_.erase("/z");  // nothing removed: no task
  // Both change sets are queued while the first task still waits, so the entry is
  // still there for the second one.
  gate_.set_value();
  drain();
  const auto x = received("/x");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[0].at("/x/old"), std::make_pair(intValue(1), intValue(2)));
  EXPECT_EQ(x[1].at("/x/old"), std::make_pair(intValue(2), SettingValue{}));
  EXPECT_TRUE(received("/y").empty());

  // The notifier of /x went once its tasks had run; the one that heard nothing stays.
  registry_.set("/x/new", int64_t{3});
  registry_.set("/y/new", int64_t{4});
  drain();
  EXPECT_EQ(received("/x").size(), 2u);
  const auto y = received("/y");
  ASSERT_EQ(y.size(), 1u);
  EXPECT_EQ(y[0].at("/y/new"), std::make_pair(SettingValue{}, intValue(4)));
}

}  // namespace
}  // namespace velmora::agent
