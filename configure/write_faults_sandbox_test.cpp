// Faults injected under vhconfigure -s while it replaces the settings store: a full
// file system, a read-only folder, a missing folder and a folder where the store
// should be. Each run happens in a private mount namespace that puts the fault over
// the store's folder; afterwards the old store must be byte for byte what it was, no
// temporary file may be left beside it, and the tool must say so and exit 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "testing/sandbox.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// Runs "$@" after putting the fault over folder $1, then records what the folder
// holds and the status in $2: the fault's mounts vanish with the namespace.
constexpr const char* kFaultScript = R"(set -e
dir=$1 out=$2 fault=$3; shift 3
mount --make-rprivate /
case $fault in
  full)
    cp -a "$dir/." "$out/copy/"
    mount -t tmpfs -o size=64k,mode=0755 vhfull "$dir"
    cp -a "$out/copy/." "$dir/"
    dd if=/dev/zero of="$dir/.fill" bs=1k 2>/dev/null || true ;;
  readonly)
    mount --bind "$dir" "$dir"
    mount -o remount,bind,ro "$dir" ;;
esac
set +e
"$@"
echo $? > "$out/status"
ls -A "$dir" | grep -vx .fill > "$out/listing"
cat "$dir/settings.quorind.enc" > "$out/store" 2>/dev/null
exit 0
)";

struct FaultCase {
  const char* name;
  const char* fault;  // the kind of mount the script makes
  const char* message;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StoreWriteFault : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
    fs::create_directories(cache());
    fs::copy_file(keys_.stateFile(), cache() / ".state");
    vhtest::RunOptions options;
    options.env = tree_.environment();
    const auto first = vhtest::run({vhtest::builtProgram("vhconfigure"), "-s", "/a/b=old"}, options);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    fs::create_directories(out_.path() / "copy");
  }
  fs::path cache() const { return tree_.install() / "var/cache"; }
  fs::path store() const { return cache() / "settings.quorind.enc"; }
  vhtest::RunResult runWithFault(const std::string& fault) const {
    vhtest::RunOptions options;
    options.env = tree_.environment(vhtest::InstallTree::PathMode::FakesThenSystem);
    return vhtest::run({vhtest::toolOnPath("unshare"), "-m", "/bin/sh", "-c", kFaultScript, "sh", cache().string(), out_.path().string(),
                        fault, vhtest::builtProgram("vhconfigure"), "-s", "/a/b=new"},
                       options);
  }
  std::string recorded(const char* name) const { return vhtest::readFile(out_.path() / name); }

  velmora::agent::storetest::StoreFiles keys_;
  vhtest::InstallTree tree_;
  vhtest::TempDir out_;
};

TEST_P(StoreWriteFault, LeavesTheOldStoreAndSaysSo) {
  const FaultCase& c = GetParam();
  const std::string before = vhtest::readFile(store());
  const auto r = runWithFault(c.fault);
  std::cout << c.name << ": status " << recorded("status") << "message " << r.err;
  EXPECT_EQ(recorded("status"), "1\n");
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(recorded("store"), before);
  EXPECT_EQ(recorded("listing"), ".state\nsettings.quorind.enc\nsettings.quorind.enc.lock\n");
}

const FaultCase kFaults[] = {
    {"full_file_system", "full", "could not be saved: failed to write to temporary file"},
    {"read_only_folder", "readonly", "could not be saved: failed to create temporary file"},
};
INSTANTIATE_TEST_SUITE_P(Faults, StoreWriteFault, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

class StoreWriteTarget : public StoreWriteFault {};

TEST_F(StoreWriteTarget, AFolderWhereTheStoreBelongsStaysAndTheToolFails) {
  fs::remove(store());
  tree_.writeInstall("var/cache/settings.quorind.enc/keep", "kept");
  const auto r = runWithFault("none");
  std::cout << "store_is_a_folder: status " << recorded("status") << "message " << r.err;
  EXPECT_EQ(recorded("status"), "1\n");
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(vhtest::readFile(store() / "keep"), "kept");
  EXPECT_EQ(recorded("listing"), ".state\nsettings.quorind.enc\nsettings.quorind.enc.lock\n");
}

TEST_F(StoreWriteTarget, AMissingFolderIsMadeAndTheStoreSaved) {
  fs::remove_all(cache());
  const auto r = runWithFault("none");
  std::cout << "missing_folder: status " << recorded("status") << "message " << r.err;
  EXPECT_EQ(recorded("status"), "0\n") << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(recorded("store").empty());
}

}  // namespace
