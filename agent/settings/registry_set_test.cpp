// The write side of a registry: change sets, notifications, erasing, saving.
#include <gtest/gtest.h>

#include <vector>

#include "agent/settings/change_notification.h"
#include "agent/settings/settings_registry.h"
#include "agent/settings/store/settings_store.h"
#include "testing/log_capture.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

// One heard change: the subscribed path, the changed path and the value. The defaulted == lets
// whole sequences be compared.
struct Heard {
  std::string watched, path;
  SettingValue value;
  friend bool operator==(const Heard&, const Heard&) = default;
};
void PrintTo(const Heard& h, std::ostream* os) {
  *os << h.watched << " heard " << h.path << "=";
  // The qualified call reaches the SettingValue overload instead of this one.
  velmora::agent::PrintTo(h.value, os);
}

// A writable registry over a store of the test's own, with a recorder of changes.
class WritableRegistry : public testing::Test {
 protected:
  void build(const SettingsMap& values) {
    registry_ = std::make_unique<SettingsRegistry>(files_.storeFile(), files_.keys(), values);
  }
  void SetUp() override { build({}); }
  void watch(const std::string& path) {
    // subs_ keeps each subscription alive, and the callback tags every record with the path it
    // watches.
    subs_.push_back(std::make_unique<SettingChangeNotification>(
        *registry_, path, [this, path](const std::string& p, const SettingValue& v) {
          heard_.push_back({path, p, v});
        }));
  }
  StoreFiles files_;
  vhtest::LogCapture log_{LOG_LEVEL_WARNING};
  std::unique_ptr<SettingsRegistry> registry_;
  std::vector<std::unique_ptr<SettingChangeNotification>> subs_;
  std::vector<Heard> heard_;
};

TEST_F(WritableRegistry, SetNotifiesRootAncestorsAndPathInOrder) {
  build({{"/a/b", stringValue("x")}});
  // "/ab" is only a text prefix and "/a/b/c" lies below the change, so neither of them should hear
  // it.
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
  registry_->erase("/a");
  // Nobody watches "/missing" yet, so this erase is heard by no one. The later erase is heard with
  // a null value although nothing was there.
  registry_->erase("/missing/x");
  watch("/missing");
  registry_->erase("/missing/x");
  EXPECT_TRUE(registry_->getAll("/").empty());
  const std::vector<Heard> expected = {{"/a", "/a", SettingValue{}}, {"/missing", "/missing/x", SettingValue{}}};
  EXPECT_EQ(heard_, expected);
}

TEST_F(WritableRegistry, AFailingEraseChangesNothingAndNotifiesNobody) {
  build({{"/a/99999999999/x", intValue(1)}});
  watch("/");
  // The index is beyond 32 bits, so the erase throws before removing anything and before any
  // notification.
  EXPECT_THROW(registry_->erase("/a/99999999999"), std::out_of_range);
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

TEST_F(WritableRegistry, BuildingItRemovesTheUnusedProbeSettingsAndKeepsTheRest) {
  build({{"/modules/excludemgr/edr/probes_tzst", intValue(1)},
         {"/modules/excludemgr/edr/probes_tzst/a", intValue(2)},
         {"/modules/excludemgr/edr/other", intValue(3)}});
  // The probe entries are still visible here; they go only when the first write makes the registry
  // writable.
  EXPECT_EQ(registry_->getAll("/").size(), 3u);  // read-only until the first write
  registry_->set("/a", true);
  // Made writable once: a later write and subscription keep the first write's value.
  watch("/");
  registry_->set("/b", true);
  const std::map<std::string, SettingValue> expected = {
      {"/modules/excludemgr/edr/other", intValue(3)}, {"/a", boolValue(true)}, {"/b", boolValue(true)}};
  EXPECT_EQ(registry_->getAll("/"), expected);
  // Only "/b" is heard, because the subscription was made after "/a" was written.
  EXPECT_EQ(heard_, (std::vector<Heard>{{"/", "/b", boolValue(true)}}));
}

TEST_F(WritableRegistry, SaveThrowsWhatFailedNamingTheStore) {
  registry_->set("/a", true);
  registry_->save();
  EXPECT_EQ(loadSettingsStore(files_.storeFile(), files_.keys()).store.at("/a"), boolValue(true));
  const std::string saved = vhtest::readFile(files_.storeFile());

  registry_->set("/a/b", true);  // below a value: no document form
  try {
    registry_->save();
    FAIL() << "saved a store without document form";
  } catch (const std::runtime_error& e) {
    // The store path is prefixed to the reason the document could not be built.
    EXPECT_EQ(std::string(e.what()),
              "the settings store " + files_.storeFile().string() +
                  " could not be saved: the setting \"/a\" holds a value and has settings below it");
  }
  // The failed save leaves the bytes of the earlier save in place.
  EXPECT_EQ(vhtest::readFile(files_.storeFile()), saved);
}

// A change that cannot be saved is taken back: the whole reach of the change (for an
// array index, the array whose later elements moved down) is as before, the rest of
// the store keeps what changed meanwhile, and the file is untouched.
TEST_F(WritableRegistry, SaveChangeTakesBackAChangeThatCannotBeSaved) {
  const SettingsMap values = {
      {"/l/0/n", stringValue("a")}, {"/l/1/n", stringValue("b")}, {"/l/2/n", stringValue("c")}, {"/m", intValue(1)}};
  struct Case {
    const char* name;
    SettingsMap unsaveable;  // what keeps the store from being saved
    std::string path;
    SettingValue value;
    std::string reason;
  } cases[] = {
      {"erase of an index", {{"/bad", stringValue("\xff")}}, "/l/1", SettingValue{}, "[json.exception.type_error.316]"},
      {"set below a value", {}, "/m/x", intValue(2), "the setting \"/m\" holds a value and has settings below it"},
      {"set of a text that is not UTF-8", {}, "/l/0/n", stringValue("\xfe"), "[json.exception.type_error.316]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsMap start = values;
    // The extra entries block every save: "\xff" is text that is not UTF-8, which the JSON
    // serialiser rejects with type_error.316.
    start.insert(c.unsaveable.begin(), c.unsaveable.end());
    build(start);
    watch("/");
    // Clearing here means only the change made by saveChange is counted.
    heard_.clear();
    const auto before = registry_->getAll("/");
    try {
      registry_->saveChange(c.path, c.value);
      ADD_FAILURE() << "saved";
    } catch (const SettingsSaveError& e) {
      const std::string prefix = "the settings store " + files_.storeFile().string() + " could not be saved: ";
      EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    // After the roll-back the whole store matches the snapshot taken before the change.
    EXPECT_EQ(registry_->getAll("/"), before);
    EXPECT_EQ(heard_.size(), 1u);  // the change was announced; taking it back is not
    // The save failed, so no file was ever created.
    EXPECT_FALSE(std::filesystem::exists(files_.storeFile()));
    // Drops the subscriptions before the next case builds a new registry.
    subs_.clear();
  }
}

// The roll-back puts back only what the change could touch: a value outside it that
// changed meanwhile (here by a subscriber of the change) stays as it was made.
TEST_F(WritableRegistry, SaveChangeTakesBackOnlyWhatTheChangeCouldTouch) {
  build({{"/l/0/n", stringValue("a")},
         {"/l/1/n", stringValue("b")},
         {"/l/2/n", stringValue("c")},
         {"/m", intValue(1)},
         {"/bad", stringValue("\xff")}});
  subs_.push_back(std::make_unique<SettingChangeNotification>(
      *registry_, "/l", [this](const std::string&, const SettingValue&) { registry_->set("/m", int64_t{2}); }));
  const auto before = registry_->getAll("/l");
  // The reach of "/l/1" is "/l", so the roll-back restores all of "/l", including the moved
  // "/l/2/n".
  EXPECT_THROW(registry_->saveChange("/l/1", SettingValue{}), SettingsSaveError);  // moves /l/2/n down, then fails
  EXPECT_EQ(registry_->getAll("/l"), before);
  // "/m" keeps the 2 written during the change.
  EXPECT_EQ(registry_->get("/m"), intValue(2));
}

TEST_F(WritableRegistry, SaveChangeSetsOrErasesAndSaves) {
  build({{"/l/0", intValue(0)}, {"/l/1", intValue(1)}, {"/l/2", intValue(2)}, {"/k", boolValue(true)}});
  watch("/l");
  // The path is unnormalised. Erasing index 1 moves "/l/2" to "/l/1".
  registry_->saveChange("//l/1/", SettingValue{});
  registry_->saveChange("/s", stringValue("text"));
  const std::map<std::string, SettingValue> expected = {
      {"/l/0", intValue(0)}, {"/l/1", intValue(2)}, {"/k", boolValue(true)}, {"/s", stringValue("text")}};
  EXPECT_EQ(registry_->getAll("/"), expected);
  SettingsMap saved = loadSettingsStore(files_.storeFile(), files_.keys()).store;
  // Saving adds two schema entries, which are removed before comparing with the registry.
  EXPECT_EQ(saved.erase("/schema/version") + saved.erase("/schema/timestamp"), 2u);
  EXPECT_EQ(sorted(saved), expected);
  const std::vector<Heard> heard = {{"/l", "/l/1", SettingValue{}}};
  // The second change, at "/s", lies outside "/l" and is not heard.
  EXPECT_EQ(heard_, heard);
}

// Refused before anything changes: no value changes, nobody hears, no file is written.
TEST_F(WritableRegistry, SaveChangeRefusesChangesTheStoreCannotTake) {
  std::string tooDeep;
  // 34 components, one more than the 33 the store loads back.
  for (int i = 0; i < 34; ++i) tooDeep += "/c";
  const std::string store = files_.storeFile().string();
  struct Case {
    std::string path;
    SettingValue value;
    std::string message;
  } cases[] = {
      {"", SettingValue{}, "refusing to erase the whole settings store " + store + ": the setting path is empty"},
      {"//", SettingValue{}, "refusing to erase the whole settings store " + store + ": the setting path is empty"},
      {tooDeep, intValue(1), "the setting path is nested deeper than 33 components, which the store cannot load back"},
      {"/a/99999999999", SettingValue{}, "stoi"},
  };
  // The store holds the overflowing index, so the refusal of "/a/99999999999" can be seen to leave
  // it in place.
  build({{"/a/99999999999/x", intValue(1)}});
  watch("/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      registry_->saveChange(c.path, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(registry_->get("/a/99999999999/x"), intValue(1));
  EXPECT_TRUE(heard_.empty());
  EXPECT_FALSE(std::filesystem::exists(files_.storeFile()));

  // A store whose file could not be loaded is never replaced.
  const auto bad = files_.dir().write("var/cache/settings.bad.enc", "not a store");
  SettingsRegistry failed(bad, files_.keys());
  // Both a set and an erase (the null value) are refused, and the unreadable file is kept as it
  // is.
  const std::string unloaded = "the settings store " + bad.string() + " could not be loaded; it is left unchanged";
  for (const SettingValue& value : {intValue(1), SettingValue{}}) {
    try {
      failed.saveChange("/a", value);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), unloaded);
    }
  }
  EXPECT_TRUE(failed.get("/a").isNull);
  EXPECT_EQ(vhtest::readFile(bad), "not a store");
}

TEST_F(WritableRegistry, SetRefusesPathsDeeperThanTheStoreLoadsBeforeCopyingThem) {
  watch("/");
  std::string deepest;
  // Exactly 33 components is the deepest path accepted.
  for (int i = 0; i < 33; ++i) deepest += "/c";
  registry_->set(deepest, true);
  EXPECT_EQ(registry_->get(deepest), boolValue(true));
  // Runs of slashes do not count; a path far too deep (100,000 components) is refused
  // at once, without a copy per ancestor.
  std::string huge;
  // Runs of slashes count as one separator, so this is 100,000 components, far beyond the limit.
  for (int i = 0; i < 100000; ++i) huge += "//x";
  for (const std::string& path : {deepest + "//c", huge}) {
    EXPECT_THROW(registry_->set(path, true), std::invalid_argument);
  }
  // Only the 33-component write was heard and stored.
  EXPECT_EQ(heard_.size(), 1u);
  EXPECT_EQ(registry_->getAll("/").size(), 1u);
}

TEST_F(WritableRegistry, NotifyingALongPathTakesNoCopyPerAncestor) {
  watch("/x");
  std::string path;
  // 100,000 components, 200,000 characters in all.
  for (int i = 0; i < 100000; ++i) path += "/x";
  registry_->erase(path);  // 200 KB: a copy per ancestor would be 10 GB
  const std::vector<Heard> expected = {{"/x", path, SettingValue{}}};
  EXPECT_EQ(heard_, expected);
}

}  // namespace
}  // namespace velmora::agent

namespace velmora::agent {
namespace {
// A handle that holds no implementation.
struct EmptyRegistry : SettingsRegistry {
  // Passes a null implementation, which the handle keeps.
  EmptyRegistry() : SettingsRegistry(std::unique_ptr<SettingsRegistryRead::Impl>{}) {}
};

TEST(WritableRegistryHandle, WithoutAnImplementationWritesAndSubscriptionsThrow) {
  EmptyRegistry empty;
  EXPECT_THROW(empty.set("/a", true), std::logic_error);
  EXPECT_THROW(empty.erase("/a"), std::logic_error);
  EXPECT_THROW(empty.save(), std::logic_error);
  // Subscribing throws as well, just as writes do.
  EXPECT_THROW(SettingChangeNotification(empty, "/a", [](const std::string&, const SettingValue&) {}),
               std::logic_error);
  // Reads do not throw: a handle without an implementation gives a null value.
  EXPECT_TRUE(empty.get("/a").isNull);
}
}  // namespace
}  // namespace velmora::agent
