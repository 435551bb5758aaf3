#include "configure/files/quiet_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "agent/fs/unique_fd.h"
#include "testing/child_process.h"
#include "testing/system_call_fault.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;

TEST(CopyFileQuietly, CopiesContentModeAndKeepsHoles) {
  vhtest::TempDir tmp;
  tmp.write("src", "secret\n", 0640);
  fs::resize_file(tmp / "src", 8 << 20);  // a long hole at the end
  copyFileQuietly(tmp / "src", tmp / "dst");
  EXPECT_EQ(vhtest::readFile(tmp / "dst"), vhtest::readFile(tmp / "src"));
  EXPECT_EQ(vhtest::fileMode(tmp / "dst"), 0640);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "dst").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST(CopyFileQuietly, LeavesExistingDestinationsAndOddSourcesAlone) {
  vhtest::TempDir tmp;
  tmp.write("src", "new");
  tmp.write("elsewhere", "keep");
  tmp.write("existing", "old");
  fs::create_symlink(tmp / "elsewhere", tmp / "link");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

  copyFileQuietly(tmp / "src", tmp / "existing");
  copyFileQuietly(tmp / "src", tmp / "link");
  copyFileQuietly(tmp / "src", tmp / "dangling");
  EXPECT_EQ(vhtest::readFile(tmp / "existing"), "old");
  EXPECT_EQ(vhtest::readFile(tmp / "elsewhere"), "keep");
  EXPECT_FALSE(fs::exists(tmp / "nowhere")) << "a dangling link was followed";

  const auto start = std::chrono::steady_clock::now();
  copyFileQuietly(tmp / "fifo", tmp / "from-fifo");  // would block for a writer
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  copyFileQuietly(tmp / "missing", tmp / "from-missing");
  copyFileQuietly(tmp.path(), tmp / "from-folder");
  copyFileQuietly(tmp / "src", tmp / "no/such/folder/dst");
  for (const char* name : {"from-fifo", "from-missing", "from-folder"}) EXPECT_FALSE(fs::exists(tmp / name)) << name;
}

TEST(CopyFileQuietly, AFailedCopyLeavesNothingBehind) {
  vhtest::TempDir tmp;
  // /proc/self/mem refuses reads at offset 0: the half-made copy is removed.
  copyFileQuietly("/proc/self/mem", tmp / "mem");
  EXPECT_FALSE(fs::exists(tmp / "mem"));
}

TEST(CopyTreeQuietly, CopiesFoldersLinksAndFilesButNoFifosOrDevices) {
  vhtest::TempDir tmp;
  tmp.write("src/a.log", "a");
  tmp.write("src/sub/deeper/b.log", "b", 0600);
  fs::create_directories(tmp / "src/empty");
  fs::create_symlink("../a.log", tmp / "src/sub/link");
  fs::create_symlink("/etc", tmp / "src/outside");  // never followed
  ASSERT_EQ(::mkfifo((tmp / "src/fifo").c_str(), 0600), 0);
  fs::permissions(tmp / "src/sub", static_cast<fs::perms>(0750));

  copyTreeQuietly(tmp / "src", tmp / "dst");
  EXPECT_EQ(vhtest::readFile(tmp / "dst/a.log"), "a");
  EXPECT_EQ(vhtest::readFile(tmp / "dst/sub/deeper/b.log"), "b");
  EXPECT_EQ(vhtest::fileMode(tmp / "dst/sub/deeper/b.log"), 0600);
  EXPECT_EQ(vhtest::fileMode(tmp / "dst/sub"), 0750);
  EXPECT_TRUE(fs::is_directory(tmp / "dst/empty"));
  EXPECT_EQ(fs::read_symlink(tmp / "dst/sub/link"), "../a.log");
  EXPECT_EQ(fs::read_symlink(tmp / "dst/outside"), "/etc");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dst/fifo")));
}

TEST(CopyTreeQuietly, SingleFilesExistingFoldersAndErrors) {
  vhtest::TempDir tmp;
  tmp.write("one.txt", "1");
  copyTreeQuietly(tmp / "one.txt", tmp / "copy.txt");
  EXPECT_EQ(vhtest::readFile(tmp / "copy.txt"), "1");

  tmp.write("src/new", "n");
  tmp.write("dst/old", "o");
  copyTreeQuietly(tmp / "src", tmp / "dst");  // an existing folder is filled
  EXPECT_EQ(vhtest::readFile(tmp / "dst/new"), "n");
  EXPECT_EQ(vhtest::readFile(tmp / "dst/old"), "o");

  tmp.write("src2/sub/x", "x");
  tmp.write("dst2/sub", "a file where a folder goes");
  copyTreeQuietly(tmp / "src2", tmp / "dst2");  // the error ends the copy quietly
  EXPECT_EQ(vhtest::readFile(tmp / "dst2/sub"), "a file where a folder goes");
  copyTreeQuietly(tmp / "missing", tmp / "dst3");
  EXPECT_FALSE(fs::exists(tmp / "dst3"));
}

TEST(CopyTreeQuietly, ADestinationInsideTheSourceIsNotCopiedIntoItself) {
  for (bool existsBefore : {false, true}) {
    vhtest::TempDir tmp;
    tmp.write("logs/a.log", "a");
    if (existsBefore) fs::create_directories(tmp / "logs/archive");
    copyTreeQuietly(tmp / "logs", tmp / "logs/archive");
    EXPECT_EQ(vhtest::readFile(tmp / "logs/archive/a.log"), "a") << existsBefore;
    EXPECT_FALSE(fs::exists(tmp / "logs/archive/archive")) << existsBefore;
  }
}

// A copy takes no write bit for group or others from its source (a member of the
// group could otherwise change what is archived); modes the caller gives stay as given.
TEST(CopyTreeQuietly, CopiesAreNeverWritableByGroupOrOthers) {
  struct Case {
    mode_t source;
    mode_t file;    // a file of that mode, copied
    mode_t folder;  // a folder of that mode with the owner's bits, copied
  } cases[] = {
      {0777, 0640, 0750}, {0775, 0640, 0750}, {0666, 0640, 0740},
      {0751, 0640, 0750}, {0700, 0600, 0700}, {0640, 0640, 0740},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source));
    vhtest::TempDir tmp;
    tmp.write("src/sub/f", "f");
    tmp.write("single", "s");
    ASSERT_EQ(::chmod((tmp / "src/sub/f").c_str(), c.source), 0);
    ASSERT_EQ(::chmod((tmp / "single").c_str(), c.source), 0);
    ASSERT_EQ(::chmod((tmp / "src/sub").c_str(), c.source | 0700), 0);
    copyTreeQuietly(tmp / "src", tmp / "dst");
    copyFileQuietly(tmp / "single", tmp / "single-copy");
    EXPECT_EQ(vhtest::fileMode(tmp / "dst/sub/f"), c.file);
    EXPECT_EQ(vhtest::fileMode(tmp / "single-copy"), c.file);
    EXPECT_EQ(vhtest::fileMode(tmp / "dst/sub"), c.folder);
    const CopyRules given{.fileMode = 0660, .folderMode = 0770};
    EXPECT_EQ(copyEntry(tmp / "src", tmp / "given", given), 0);
    EXPECT_EQ(vhtest::fileMode(tmp / "given/sub/f"), 0660);
    EXPECT_EQ(vhtest::fileMode(tmp / "given/sub"), 0770);
  }
}

// One entry below a source folder another account owns, copied by each set of rules:
// nothing it plants is followed or read, and what it may plant is copied.
TEST(CopyEntry, EntriesPlantedInAFolderOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  const CopyRules archive{}, pack{.followLinks = true, .strict = true, .fileMode = 0600, .folderMode = 0700};
  struct Case {
    const char* entry;
    const CopyRules& rules;
    int error;
    bool copied;  // the entry is at the destination, not as root's file
  } cases[] = {
      {"own", archive, 0, true},       {"own", pack, 0, true},
      {"link", archive, 0, true},      {"link", pack, ELOOP, false},  // a link, never its target
      {"hard", archive, EPERM, false}, {"hard", pack, EPERM, false},
      {"fifo", archive, 0, false},     {"fifo", pack, ENOTSUP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (&c.rules == &pack ? " pack" : " archive"));
    vhtest::TempDir tmp;
    const fs::path secret = tmp.write("secret", "root only\n", 0600);
    const fs::path user = tmp / "user";
    fs::create_directory(user);
    const std::string name = c.entry;
    if (name == "own") tmp.write("user/own", "mine\n");
    if (name == "link") fs::create_symlink(secret, user / "link");
    // Made by root: with protected_hardlinks on, the account cannot link root's file.
    if (name == "hard") fs::create_hard_link(secret, user / "hard");
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo((user / "fifo").c_str(), 0666), 0);
    }
    if (name != "hard") {
      ASSERT_EQ(::lchown((user / name).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
    EXPECT_EQ(copyEntry(user, tmp / "copy", c.rules), c.error);
    const fs::path copy = tmp / "copy" / name;
    EXPECT_EQ(fs::exists(fs::symlink_status(copy)), c.copied);
    if (fs::is_regular_file(fs::symlink_status(copy))) {
      EXPECT_EQ(vhtest::readFile(copy), "mine\n");
    }
    if (fs::is_symlink(copy)) {
      EXPECT_EQ(fs::read_symlink(copy), secret);
    }
  }
}

// The pack's rules: links followed where only root can plant them, and what cannot be
// copied ends the copy with its reason.
TEST(CopyEntry, StrictRulesFollowTrustedLinksAndRefuseTheRest) {
  vhtest::TempDir tmp;
  tmp.write("outside/file", "outside\n");
  tmp.write("src/a", "a");
  fs::create_symlink(tmp / "outside", tmp / "src/linked");
  const CopyRules pack{.followLinks = true, .strict = true, .fileMode = 0600, .folderMode = 0700};
  EXPECT_EQ(copyEntry(tmp / "src", tmp / "dst", pack), 0);
  EXPECT_EQ(vhtest::readFile(tmp / "dst/linked/file"), "outside\n");
  EXPECT_EQ(vhtest::fileMode(tmp / "dst/linked/file"), 0600);
  EXPECT_EQ(vhtest::fileMode(tmp / "dst/linked"), 0700);
  fs::create_symlink("..", tmp / "src/up");
  EXPECT_EQ(copyEntry(tmp / "src", tmp / "dst2", pack), ELOOP);  // a folder met below itself
  fs::remove(tmp / "src/up");
  EXPECT_EQ(copyEntry(tmp / "src", tmp / "src/inside", pack), ELOOP);
  tmp.write("old", "old");
  tmp.write("new", "new");
  EXPECT_EQ(copyEntry(tmp / "new", tmp / "old", pack), EEXIST);
  EXPECT_EQ(vhtest::readFile(tmp / "old"), "old");
  EXPECT_EQ(copyEntry(tmp / "new", tmp / "old", CopyRules{.fileMode = {}, .folderMode = {}, .replaceFile = true}), 0);
  EXPECT_EQ(vhtest::readFile(tmp / "old"), "new");
}

// A file exchanged again and again for another between the moment the copy lists it
// and the moment it opens it: the copy ends there (ESTALE) rather than copy whatever
// now has the name.
TEST(CopyEntry, AnEntryExchangedAfterItWasListedEndsTheCopy) {
  vhtest::TempDir tmp;
  const fs::path source = tmp / "src", spare = tmp / "spare";
  fs::create_directories(source);
  fs::create_directories(spare);
  tmp.write("src/f", "first");
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    for (int i = 0; !stop; ++i) {
      std::ofstream(spare / "next") << i;
      ::rename((spare / "next").c_str(), (source / "f").c_str());
    }
  });
  int stale = 0, other = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; stale == 0 && std::chrono::steady_clock::now() < deadline; ++i) {
    const int error = copyEntry(source, tmp / ("copy" + std::to_string(i)), CopyRules{});
    stale += error == ESTALE ? 1 : 0;
    other += error != ESTALE && error != 0 ? 1 : 0;
  }
  stop = true;
  racer.join();
  EXPECT_GT(stale, 0) << "no exchange ended a copy";
  EXPECT_EQ(other, 0);
}

// A FIFO reached where a file is copied (the source itself, or through a link that is
// followed) is opened without waiting for a writer.
TEST(CopyEntry, AFifoReachedIsNeverWaitedOn) {
  const CopyRules archive{}, pack{.followLinks = true, .strict = true, .fileMode = 0600, .folderMode = 0700};
  struct Case {
    const char* source;  // below the temporary folder
    const CopyRules& rules;
    int error;
  } cases[] = {
      {"fifo", archive, 0},
      {"fifo", pack, ENOTSUP},
      {"link-to-fifo", archive, 0},
      {"folder", pack, ENOTSUP},  // holds a link to the FIFO, followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    vhtest::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    fs::create_symlink(tmp / "fifo", tmp / "link-to-fifo");
    fs::create_directories(tmp / "folder");
    fs::create_symlink(tmp / "fifo", tmp / "folder/link");
    const int status = vhtest::runInChild([&] { return copyEntry(tmp / c.source, tmp / "copy", c.rules); }, 5);
    EXPECT_EQ(status, c.error) << "-1: waited on the FIFO until killed";
  }
}

// What the exchange below works on: set in the forked child before its filter, read on
// the filter's answering thread.
struct Exchange {
  int treeFd = -1;
  std::string sub, other;  // the two folders exchanged
  bool wanted = false;
  std::atomic<int> opensInTree{0};
  std::atomic<bool> done{false};
} exchangePlan;

// Called before each openat of the child runs: the second one relative to the tree (the
// first opens its listing) is the open of the folder below, which its lstat has just
// seen; that folder is exchanged for the other one first. Never refuses the call.
bool exchangeBeforeTheOpen(unsigned long long folderFd) {
  if (static_cast<int>(folderFd) == exchangePlan.treeFd && ++exchangePlan.opensInTree == 2 && exchangePlan.wanted)
    exchangePlan.done =
        ::renameat2(AT_FDCWD, exchangePlan.sub.c_str(), AT_FDCWD, exchangePlan.other.c_str(), RENAME_EXCHANGE) == 0;
  return false;
}

// The folder below the tree exchanged for another real folder (outside the tree) after
// its lstat and before its open: the removal leaves whatever the name now leads to
// alone and says it did not remove everything; unchanged, it empties and removes it.
TEST(RemoveFolderContents, AFolderExchangedForAnotherBeforeItsOpenIsLeftAlone) {
  constexpr int kNoFilter = 77;
  struct Case {
    const char* name;
    bool exchanged;
    bool removed;
  } cases[] = {{"unchanged", false, true}, {"exchanged for another folder", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    tmp.write("tree/sub/a.log", "a");
    tmp.write("other/keep.log", "keep");
    const int status = vhtest::runInChild([&] {
      const agent::UniqueFd tree(::open((tmp / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!tree) return 2;
      exchangePlan.treeFd = tree.get();
      exchangePlan.sub = (tmp / "tree/sub").string();
      exchangePlan.other = (tmp / "other").string();
      exchangePlan.wanted = c.exchanged;
      if (!vhtest::failSystemCallWhere(__NR_openat, EPERM, exchangeBeforeTheOpen)) return kNoFilter;
      const bool removed = removeFolderContents(tree.get());
      if (exchangePlan.done != c.exchanged) return 3;  // the exchange did not run where it should
      return removed == c.removed ? 0 : 1;
    });
    if (status == kNoFilter) GTEST_SKIP() << "no seccomp listener can act before an openat here";
    EXPECT_EQ(status, 0) << "1: the removal said the wrong thing; 3: the exchange did not run before the open";
    if (c.exchanged) {
      ASSERT_TRUE(fs::exists(tmp / "tree/sub/keep.log")) << "the other folder was emptied";
      EXPECT_EQ(vhtest::readFile(tmp / "tree/sub/keep.log"), "keep");
      EXPECT_EQ(vhtest::readFile(tmp / "other/a.log"), "a");
    } else {
      EXPECT_TRUE(fs::is_empty(tmp / "tree"));
      EXPECT_EQ(vhtest::readFile(tmp / "other/keep.log"), "keep");
    }
  }
}

TEST(CreateDirectoriesQuietly, TrueExactlyWhenTheFolderExistsAfterwards) {
  vhtest::TempDir tmp;
  tmp.write("file", "x");
  fs::create_directories(tmp / "existing");
  struct Case {
    fs::path path;
    bool result;
  } cases[] = {
      {tmp / "a/b/c", true}, {tmp / "existing", true},    {tmp / "existing/", true},
      {tmp / "file", false}, {tmp / "file/below", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createDirectoriesQuietly(c.path), c.result) << c.path;
    if (c.result) {
      EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
    }
  }
}

}  // namespace
}  // namespace velmora::configure
