#include "agent/settings/store/internal/state_file.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

class StateFile : public testing::Test {
 protected:
  fs::path file() const { return tmp_ / ".state"; }
  vhtest::TempDir tmp_;
  std::array<unsigned char, kStateKeySize> bytes_{};
};

TEST_F(StateFile, IsCreatedOnceWithModeAndThenOnlyRead) {
  ASSERT_TRUE(readStateFile(bytes_, file()));
  EXPECT_EQ(vhtest::fileMode(file()), 0600);
  // Made complete beside it, then linked into place: nothing else is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator{}), 1);
  const std::string onDisk = vhtest::readFile(file());
  ASSERT_EQ(onDisk.size(), kStateKeySize);
  EXPECT_EQ(onDisk, std::string(bytes_.begin(), bytes_.end()));
  EXPECT_NE(onDisk, std::string(kStateKeySize, '\0'));

  std::array<unsigned char, kStateKeySize> again{};
  ASSERT_TRUE(readStateFile(again, file()));
  EXPECT_EQ(again, bytes_);
  EXPECT_EQ(vhtest::readFile(file()), onDisk);
}

TEST_F(StateFile, ExistingFilesGiveTheirFirst32BytesOrFail) {
  struct Case {
    const char* name;
    std::string content;
    bool ok;
  } cases[] = {
      {"exact", std::string(32, 'k'), true},
      {"longer", std::string(32, 'k') + "tail", true},
      {"short", std::string(31, 'k'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    tmp_.write(".state", c.content, 0600);
    bytes_.fill(0);
    EXPECT_EQ(readStateFile(bytes_, file()), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(bytes_.begin(), bytes_.end()), std::string(32, 'k')) << c.name;
    }
    EXPECT_EQ(vhtest::readFile(file()), c.content) << c.name << ": never rewritten";
  }
}

TEST_F(StateFile, FailsWhenItCannotBeCreated) {
  EXPECT_FALSE(readStateFile(bytes_, tmp_ / "missing/dir/.state"));
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

}  // namespace
}  // namespace velmora::agent
