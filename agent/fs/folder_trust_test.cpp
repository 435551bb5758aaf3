#include "agent/fs/folder_trust.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

TEST(FolderTrust, OwnerAndModeDecideTrustAndCreation) {
  const uid_t me = ::geteuid();
  struct Case {
    uid_t owner;
    mode_t mode;
    bool trusted;
    bool safeToCreateIn;
  } cases[] = {
      {me, 0755, true, true},   {0, 0700, true, true},    {me, 01777, false, true},    {0, 01770, false, true},
      {me, 0775, false, false}, {me, 0757, false, false}, {12345, 0755, false, false}, {12345, 01777, false, false},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = S_IFDIR | c.mode;
    st.st_uid = c.owner;
    EXPECT_EQ(isTrustedFolder(st), c.trusted) << std::oct << c.mode << " " << c.owner;
    EXPECT_EQ(isSafeToCreateIn(st), c.safeToCreateIn) << std::oct << c.mode << " " << c.owner;
  }
}

TEST(FolderTrust, FolderOfABareNameIsTheWorkingFolder) {
  EXPECT_EQ(folderOf("name"), fs::path("."));
  EXPECT_EQ(folderOf("/var/tmp/name"), fs::path("/var/tmp"));
}

// A folder that others can write, with what an attacker plants in it.
class PlantedEntries : public testing::Test {
 protected:
  void SetUp() override {
    ::chmod(tmp_.path().c_str(), 0755);  // the other account reaches the shared folder
    shared_ = tmp_ / "shared";
    fs::create_directory(shared_);
    ::chmod(shared_.c_str(), 01777);
    secret_ = tmp_.write("secret", "root only\n", 0600);
  }
  // Planted by another account: a link of root's own in a sticky folder is followed.
  void plantLink(const std::string& name, const fs::path& target) const {
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
    ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink(target, shared_ / name); }), 0);
  }
  vhtest::TempDir tmp_;
  fs::path shared_;
  fs::path secret_;
};

TEST_F(PlantedEntries, ATrustedFolderWorksAsBeforeUnlessTheRuleIsAskedForAlways) {
  const fs::path own = tmp_ / "own";
  fs::create_directory(own);
  ::chmod(own.c_str(), 0755);
  fs::create_symlink(secret_, own / "link");
  EXPECT_TRUE(openEntry(own / "link", O_RDONLY));
  EXPECT_TRUE(openEntry("/dev/null", O_WRONLY | O_TRUNC));
  errno = 0;
  EXPECT_FALSE(openEntry(own / "link", O_WRONLY | O_APPEND, 0600, EntryRule::Always));
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(PlantedEntries, AnEntryExchangedAfterItWasSeenIsRefused) {
  const fs::path file = tmp_.write("shared/log", "log\n");
  struct stat seen {};
  ASSERT_EQ(::lstat(file.c_str(), &seen), 0);
  const UniqueFd folder(::open(shared_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(openSeenEntry(folder.get(), "log", seen));

  fs::rename(file, shared_ / "log.old");  // kept, so that no new file gets its inode
  plantLink("log", secret_);
  if (IsSkipped()) return;
  errno = 0;
  EXPECT_FALSE(openSeenEntry(folder.get(), "log", seen));
  EXPECT_EQ(errno, ELOOP);
  fs::remove(file);
  tmp_.write("shared/log.new", "other\n");
  fs::rename(shared_ / "log.new", file);
  errno = 0;
  EXPECT_FALSE(openSeenEntry(folder.get(), "log", seen));
  EXPECT_EQ(errno, ESTALE);
}

TEST_F(PlantedEntries, FoldersAreCreatedOnlyWhereNobodyElseCanReplaceThem) {
  const mode_t oldMask = ::umask(077);
  const UniqueFd made = createFolder(shared_ / "collection", 0750);
  ::umask(oldMask);
  ASSERT_TRUE(made);
  EXPECT_EQ(vhtest::fileMode(shared_ / "collection"), 0750) << "the umask does not narrow the mode";

  errno = 0;
  EXPECT_FALSE(createFolder(shared_ / "collection", 0750));
  EXPECT_EQ(errno, EEXIST);

  const fs::path open = tmp_ / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);  // writable by all, not sticky: anyone can rename what is made in it
  errno = 0;
  EXPECT_FALSE(createFolder(open / "collection", 0750));
  EXPECT_EQ(errno, EPERM);
  EXPECT_FALSE(fs::exists(open / "collection"));
}

// The folder made is used only when it is the effective user's: here the file-system
// user of a child is another account's, so what mkdir makes is that account's, as a
// folder another account slipped in under the name would be.
TEST_F(PlantedEntries, AFolderJustMadeThatIsNotOursIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create as another account";
  const int status = vhtest::runInChild([&] {
    ::setfsuid(vhtest::kOtherUid);
    errno = 0;
    const UniqueFd made = createFolder(shared_ / "collection", 0750);
    return !made && errno == EPERM ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "a folder of another account was handed out as the tool's own";
}

}  // namespace
}  // namespace velmora::agent
