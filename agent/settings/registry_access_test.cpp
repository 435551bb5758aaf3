// The process-wide registries. Every test process gets an installation directory
// of its own (VHINSTALLPATH, set before anything reads it) with the stores below.
#include "agent/settings/registry_access.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/settings/internal/registry_name.h"
#include "agent/settings/store/settings_store.h"
#include "agent/settings/store_path.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

// A global environment's SetUp runs before any test, so VHINSTALLPATH points at the temporary
// installation before the cached registries first read their stores. Those registries then keep
// what they loaded for the rest of the process.
class Installation : public testing::Environment {
 public:
  void SetUp() override {
    tmp_ = std::make_unique<vhtest::TempDir>();
    // The last argument 1 overwrites any VHINSTALLPATH inherited from the caller's environment.
    setenv("VHINSTALLPATH", tmp_->path().c_str(), 1);
    std::filesystem::create_directories(*tmp_ / "var/cache");
    // The process's own keys: the installation's store key and a new state-key file.
    ASSERT_TRUE(saveSettingsStore({{"/owner", stringValue("quorind")}}, settingsStorePath("quorind")));
    // The empty name gives the executable's own store, which getOwnSettingsRegistry("") is
    // expected to load.
    ASSERT_TRUE(saveSettingsStore({{"/owner", stringValue("own")}}, settingsStorePath("")));
  }
  void TearDown() override { tmp_.reset(); }

 private:
  std::unique_ptr<vhtest::TempDir> tmp_;
};
// gtest takes ownership of the environment; registering it during static initialisation makes it
// apply to every test in the binary.
testing::Environment* const installation = testing::AddGlobalTestEnvironment(new Installation);

TEST(GetSettingsRegistry, LoadsAComponentOnceAndNeverAgain) {
  SettingsRegistryRead& first = getSettingsRegistry("quorind");
  std::string owner;
  ASSERT_TRUE(first.getString("/owner", owner));
  EXPECT_EQ(owner, "quorind");

  // The file changes after the first load. The cached registry is not reloaded and still reports
  // "quorind".
  ASSERT_TRUE(saveSettingsStore({{"/owner", stringValue("changed")}}, settingsStorePath("quorind")));
  SettingsRegistryRead& second = getSettingsRegistry("quorind");
  EXPECT_EQ(&second, &first);
  ASSERT_TRUE(second.getString("/owner", owner));
  EXPECT_EQ(owner, "quorind");
}

TEST(GetSettingsRegistry, GivesEachComponentItsOwnRegistry) {
  // "ambrel" has no store file. It still gets its own cached registry, which is empty and not
  // marked as a failed load.
  SettingsRegistryRead& missing = getSettingsRegistry("ambrel");
  EXPECT_NE(&missing, &getSettingsRegistry("quorind"));
  EXPECT_EQ(&missing, &getSettingsRegistry("ambrel"));
  EXPECT_TRUE(missing.getAll("/").empty());
  EXPECT_FALSE(missing.loadFailed());
  EXPECT_NE(&missing, static_cast<SettingsRegistryRead*>(&getOwnSettingsRegistry("")));
}

TEST(GetSettingsRegistry, GivesTheOwnRegistryForTheProgramsOwnName) {
  // dladdr resolves to this test executable, whose base name is the default registry name.
  ASSERT_TRUE(checkRegistryModule());  // this test program is linked as one file
  ASSERT_EQ(defaultRegistryName(), "agent_registry_access_test");
  SettingsRegistryRead* own = &getOwnSettingsRegistry("");
  EXPECT_EQ(&getSettingsRegistry(""), own);
  EXPECT_EQ(&getSettingsRegistry("agent_registry_access_test"), own);
  // A name that is only a prefix of the program name does not match and goes through the cache
  // instead.
  EXPECT_NE(&getSettingsRegistry("agent_registry_access"), own);  // exact comparison
}

TEST(GetOwnSettingsRegistry, LoadsTheExecutablesStoreOnceAndIgnoresLaterNames) {
  SettingsRegistry& own = getOwnSettingsRegistry("");
  std::string owner;
  ASSERT_TRUE(own.getString("/owner", owner));
  EXPECT_EQ(owner, "own");
  // The name is used only on the first call; "quorind" here returns the registry already built.
  EXPECT_EQ(&getOwnSettingsRegistry("quorind"), &own);
}

}  // namespace
}  // namespace velmora::agent
