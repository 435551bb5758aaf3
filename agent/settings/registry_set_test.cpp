// The write side of a registry: change sets, notifications, erasing, saving.
#include "agent/settings/registry_writable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "agent/settings/change_notification.h"
#include "agent/settings/store_loader.h"
#include "testing/store_files.h"
#include "testing/log_capture.h"

namespace velmora::agent {
namespace {
using namespace storetest;

struct Heard {
  std::string watched, path;
  SettingValue value;
  friend bool operator==(const Heard&, const Heard&) = default;
};
void PrintTo(const Heard& h, std::ostream* os) {
  *os << h.watched << " heard " << h.path << "=";
  velmora::agent::PrintTo(h.value, os);
}

// A writable registry over a store of the test's own, with a recorder of changes.
class WritableRegistry : public testing::Test {
 protected:
  void build(const SettingsMap& values) {
    auto impl = std::make_unique<SettingsRegistryRead::Impl>(files_.storeFile(), files_.keys());
    impl->store = values;
    registry_ = std::make_unique<SettingsRegistry>(std::move(impl));
  }
  void SetUp() override { build({}); }
  void watch(const std::string& path) {
    subs_.push_back(std::make_unique<SettingChangeNotification>(
        *registry_, path, [this, path](const std::string& p, const SettingValue& v) { heard_.push_back({path, p, v}); }));
  }
  struct Notifier : ChangeCombiner {
    SettingChanges combine(const SettingValues& o, const SettingValues& n) const override {
      SettingChanges out;
      for (const auto& [p, v] : o) out[p].first = v;
      for (const auto& [p, v] : n) out[p].second = v;
      return out;
    }
  };
  // Adds a transaction notifier at the prefix; its change maps land in received_,
  // each once the test has opened the gate.
  void addNotifier(const std::string& prefix) {
    auto& entry = registry_->writableImpl()->transactionNotifiers[{prefix, std::make_shared<Notifier>()}];
    entry.signal.connect([this](const SettingChanges& c) {
      gateOpen_.wait();
      std::lock_guard guard(receivedMutex_);
      received_.push_back(c);
    });
  }

  StoreFiles files_;
  vhtest::LogCapture log_{LOG_LEVEL_WARNING};
  std::unique_ptr<SettingsRegistry> registry_;
  std::vector<std::unique_ptr<SettingChangeNotification>> subs_;
  std::vector<Heard> heard_;
  std::promise<void> gate_;
  std::shared_future<void> gateOpen_ = gate_.get_future().share();
  std::mutex receivedMutex_;
  std::vector<SettingChanges> received_;
};

TEST_F(WritableRegistry, SetNotifiesRootAncestorsAndPathInOrder) {
  build({{"/a/b", stringValue("x")}});
  for (const char* p : {"/a/b", "/", "/ab", "/a/b/c", "/a"}) watch(p);
  registry_->set("a//b/", int64_t{5});
  EXPECT_EQ(registry_->get("/a/b"), intValue(5));
  const std::vector<Heard> expected = {
      {"/", "/a/b", intValue(5)}, {"/a", "/a/b", intValue(5)}, {"/a/b", "/a/b", intValue(5)}};
  EXPECT_EQ(heard_, expected);
}

TEST_F(WritableRegistry, ValueKindsAndAStringLiteralStoresAString) {
  registry_->set("/b", true);
  registry_->set("/i", int64_t{-7});
  registry_->set("/s", std::string("text"));
  registry_->set("/lit", "false");
  EXPECT_EQ(registry_->get("/b"), boolValue(true));
  EXPECT_EQ(registry_->get("/i"), intValue(-7));
  EXPECT_EQ(registry_->get("/s"), stringValue("text"));
  EXPECT_EQ(registry_->get("/lit"), stringValue("false"));
}

TEST_F(WritableRegistry, EraseNotifiesWithAnAbsentValueAlsoWhenNothingWasThere) {
  build({{"/a/b", intValue(1)}, {"/a/c", intValue(2)}});
  watch("/a");
  registry_->writableImpl()->erase("/a");
  registry_->writableImpl()->erase("/missing/x");
  watch("/missing");
  registry_->writableImpl()->erase("/missing/x");
  EXPECT_TRUE(registry_->getAll("/").empty());
  const std::vector<Heard> expected = {{"/a", "/a", SettingValue{}}, {"/missing", "/missing/x", SettingValue{}}};
  EXPECT_EQ(heard_, expected);
}

TEST_F(WritableRegistry, AFailingEraseChangesNothingAndNotifiesNobody) {
  build({{"/a/99999999999/x", intValue(1)}});
  watch("/");
  EXPECT_THROW(registry_->writableImpl()->erase("/a/99999999999"), std::out_of_range);
  EXPECT_EQ(registry_->get("/a/99999999999/x"), intValue(1));
  EXPECT_TRUE(heard_.empty());
}

TEST_F(WritableRegistry, AThrowingSlotIsLoggedAndDeeperPathsStillHear) {
  subs_.push_back(std::make_unique<SettingChangeNotification>(
      *registry_, "/a", [](const std::string&, const SettingValue&) { throw std::runtime_error("boom"); }));
  watch("/a/b");
  registry_->set("/a/b", true);
  EXPECT_EQ(heard_.size(), 1u);
  EXPECT_TRUE(log_.contains("SETTINGS: the callback has thrown an exception: boom"));
}

TEST_F(WritableRegistry, TransactionNotifiersGetTheirPartOfEachChangeSet) {
  build({{"/x/old", intValue(1)}});
  addNotifier("/x");
  addNotifier("/y");
  registry_->set("/x/old", int64_t{2});
  registry_->writableImpl()->erase("/x");
  registry_->writableImpl()->erase("/z");  // nothing removed: no task
  // Both change sets are queued while the first task still waits, so the entry is
  // still there for the second one.
  gate_.set_value();
  SettingsRegistry::Impl* impl = registry_->writableImpl();
  for (int i = 0; i < 500; ++i) {
    {
      std::shared_lock shared(impl->lock);
      if (impl->transactionNotifiers.size() == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard guard(receivedMutex_);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].at("/x/old"), std::make_pair(intValue(1), intValue(2)));
  EXPECT_EQ(received_[1].at("/x/old"), std::make_pair(intValue(2), SettingValue{}));
  // The notifier's entry went once its tasks had run; the one that heard nothing stays.
  std::shared_lock shared(impl->lock);
  ASSERT_EQ(impl->transactionNotifiers.size(), 1u);
  EXPECT_EQ(impl->transactionNotifiers.begin()->first.prefix, "/y");
}

TEST_F(WritableRegistry, BuildingItRemovesTheUnusedProbeSettingsAndKeepsTheRest) {
  build({{"/modules/excludemgr/edr/probes_tzst", intValue(1)}, {"/modules/excludemgr/edr/probes_tzst/a", intValue(2)},
         {"/modules/excludemgr/edr/other", intValue(3)}});
  SettingsRegistry::Impl* first = registry_->writableImpl();
  EXPECT_EQ(registry_->writableImpl(), first);
  const std::map<std::string, SettingValue> expected = {{"/modules/excludemgr/edr/other", intValue(3)}};
  EXPECT_EQ(registry_->getAll("/"), expected);
}

TEST_F(WritableRegistry, SaveWritesTheStoreAndRefusesOneThatFailedToLoad) {
  registry_->set("/a/b", true);
  SettingsRegistry::Impl* impl = registry_->writableImpl();
  {
    std::shared_lock shared(impl->lock);
    ASSERT_TRUE(impl->save(impl->path));
  }
  EXPECT_EQ(loadSettingsStore(files_.storeFile(), files_.keys()).store.at("/a/b"), boolValue(true));

  const auto bad = files_.dir().write("var/cache/settings.bad.enc", "not a store");
  SettingsRegistry failed(std::make_unique<SettingsRegistryRead::Impl>(bad, files_.keys()));
  failed.set("/a", true);
  SettingsRegistry::Impl* failedImpl = failed.writableImpl();
  EXPECT_TRUE(failedImpl->loadFailed);
  std::shared_lock shared(failedImpl->lock);
  EXPECT_FALSE(failedImpl->save(failedImpl->path));
  EXPECT_EQ(vhtest::readFile(bad), "not a store");
}

TEST_F(WritableRegistry, SaveNowThrowsWhatFailedNamingTheStore) {
  SettingsRegistry::Impl* impl = registry_->writableImpl();
  registry_->set("/a", true);
  impl->saveNow();
  EXPECT_EQ(loadSettingsStore(files_.storeFile(), files_.keys()).store.at("/a"), boolValue(true));
  const std::string saved = vhtest::readFile(files_.storeFile());

  registry_->set("/a/b", true);  // below a value: no document form
  try {
    impl->saveNow();
    FAIL() << "saved a store without document form";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the settings store " + files_.storeFile().string() +
                                         " could not be saved: the setting \"/a\" holds a value and has settings below it");
  }
  EXPECT_EQ(vhtest::readFile(files_.storeFile()), saved);
}

TEST_F(WritableRegistry, RestoringASubtreePutsBackExactlyWhatWasThere) {
  build({{"/l/0/n", stringValue("a")}, {"/l/1/n", stringValue("b")}, {"/l/2/n", stringValue("c")}, {"/m", intValue(1)}});
  SettingsRegistry::Impl* impl = registry_->writableImpl();
  const auto before = impl->getAll("/l");
  impl->erase("/l/1");  // moves /l/2/n down
  registry_->set("/l/9", true);
  registry_->set("/m", int64_t{2});
  impl->restoreSubtree("/l", before);
  std::map<std::string, SettingValue> expected = before;
  expected.emplace("/m", intValue(2));  // outside the subtree: left as it is
  EXPECT_EQ(impl->getAll("/"), expected);
}

TEST_F(WritableRegistry, SetRefusesPathsDeeperThanTheStoreLoadsBeforeCopyingThem) {
  watch("/");
  std::string deepest;
  for (int i = 0; i < 33; ++i) deepest += "/c";
  registry_->set(deepest, true);
  EXPECT_EQ(registry_->get(deepest), boolValue(true));
  // Runs of slashes do not count; a path far too deep (100,000 components) is refused
  // at once, without a copy per ancestor.
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "//x";
  for (const std::string& path : {deepest + "//c", huge}) {
    EXPECT_THROW(registry_->set(path, true), std::invalid_argument);
  }
  EXPECT_EQ(heard_.size(), 1u);
  EXPECT_EQ(registry_->getAll("/").size(), 1u);
}

TEST_F(WritableRegistry, NotifyingALongPathTakesNoCopyPerAncestor) {
  watch("/x");
  std::string path;
  for (int i = 0; i < 100000; ++i) path += "/x";
  registry_->writableImpl()->erase(path);  // 200 KB: a copy per ancestor would be 10 GB
  const std::vector<Heard> expected = {{"/x", path, SettingValue{}}};
  EXPECT_EQ(heard_, expected);
}

}  // namespace
}  // namespace velmora::agent

namespace velmora::agent {
namespace {
TEST(WritableRegistryHandle, WithoutAnImplementationWritesThrow) {
  SettingsRegistry empty(std::unique_ptr<SettingsRegistryRead::Impl>{});
  EXPECT_THROW(empty.writableImpl(), std::logic_error);
  EXPECT_THROW(empty.set("/a", true), std::logic_error);
  EXPECT_TRUE(empty.get("/a").isNull);
}
}  // namespace
}  // namespace velmora::agent
