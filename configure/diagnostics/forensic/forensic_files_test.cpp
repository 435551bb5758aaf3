/*
 * Tests for the forensic pack's file helpers. Each test builds a scratch tree in a TempDir, calls
 * one helper while a LogCapture collects the process log, and checks both the result and the exact
 * "FIELDKIT::: " lines written. Table-driven tests open a fresh LogCapture per case, so each count
 * covers that single call. Tests that must hand a folder or a link to another account skip unless
 * they can act as root. The PlantedAboveTheLastName fixture plants such a link above the last name
 * of a path.
 */
#include "configure/diagnostics/forensic/forensic_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "testing/blocking_call.h"
#include "testing/log_capture.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using vhtest::LogCapture;
using vhtest::readFile;
using vhtest::TempDir;

// Owner given to a folder so that an account other than root can write in it.
constexpr uid_t kNobody = 65534;
// createDirectory and copyFile write no success line in the aarch64 build.
#ifdef __aarch64__
constexpr bool kNoSuccessLines = true;
#else
// Off aarch64 the success lines are compiled in, so each success writes exactly one line.
constexpr bool kNoSuccessLines = false;
#endif

// The second "a/b/c" finds the folder there: makeFolders gets EEXIST, reopens it as a folder and
// returns 0, so success is logged again. "file/sub" fails because its parent is a regular file.
TEST(CreateDirectory, CreatesParentsAcceptsExistingAndLogsFailures) {
  TempDir tmp;
  tmp.write("file", "x");
  struct Case {
    std::string relative;
    bool expected;
    std::string line;
  } cases[] = {
      {"a/b/c", true, "FIELDKIT::: created directory: "},
      {"a/b/c", true, "FIELDKIT::: created directory: "},  // existing: success, line again
      {"file/sub", false, "FIELDKIT::: failed to create directory "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    LogCapture log;
    const std::string path = (tmp / c.relative).string();
    EXPECT_EQ(createDirectory(path), c.expected);
    EXPECT_EQ(fs::is_directory(path), c.expected);
    // On aarch64 a success writes no line at all, so there is nothing to match.
    if (kNoSuccessLines && c.expected) {
      EXPECT_TRUE(log.texts().empty()) << "the aarch64 build writes no success line";
      continue;
    }
    ASSERT_EQ(log.texts().size(), 1u);
    // rfind at position 0 tests only the start, because a failure line goes on with " : " and the
    // error text.
    EXPECT_EQ(log.texts()[0].rfind(c.line + path, 0), 0u) << log.texts()[0];
  }
}

// A directory and a FIFO both end as ENOTSUP, whose message is "Operation not supported". An
// existing target keeps its old content.
TEST(CopyFile, CopiesRegularFilesOnlyAndNeverOverwrites) {
  TempDir tmp;
  tmp.write("src", "content\n", 0644);
  tmp.write("existing", "old");
  fs::create_directory(tmp / "dir");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string from, to;
    bool expected;
    std::string error;  // end of the failure line
  } cases[] = {
      {"src", "copy", true, ""},
      {"src", "existing", false, " : File exists"},
      {"dir", "dircopy", false, " : Operation not supported"},
      {"fifo", "fifocopy", false, " : Operation not supported"},  // and it does not block
      {"missing", "missingcopy", false, " : No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    LogCapture log;
    const std::string from = (tmp / c.from).string(), to = (tmp / c.to).string();
    EXPECT_EQ(copyFile(from, to), c.expected);
    const std::string prefix = c.expected ? "FIELDKIT::: copied: " : "FIELDKIT::: failed to copy ";
    if (kNoSuccessLines && c.expected) {
      EXPECT_TRUE(log.texts().empty()) << "the aarch64 build writes no success line";
      continue;
    }
    ASSERT_EQ(log.texts().size(), 1u);
    // The whole line must match: prefix, source, " to ", target, then the error text for a
    // failure.
    EXPECT_EQ(log.texts()[0], prefix + from + " to " + to + c.error);
  }
  EXPECT_EQ(readFile(tmp / "copy"), "content\n");
  // The source is 0644, but the copy is created with 0600.
  EXPECT_EQ(vhtest::fileMode(tmp / "copy"), 0600u) << "pack copies are private";
  EXPECT_EQ(readFile(tmp / "existing"), "old");
  // The FIFO is refused before any target is created, so nothing is left behind.
  EXPECT_FALSE(fs::exists(tmp / "fifocopy"));
}

TEST(CopyFile, KeepsHolesAsHoles) {
  TempDir tmp;
  const fs::path from = tmp / "history";
  {
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Six bytes at offset 1 << 20, which is 1 MiB.
    ASSERT_EQ(::pwrite(fd, "middle", 6, 1 << 20), 6);
    // The file is stretched to 1 << 40 bytes (1 TiB), which is almost all hole.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);  // truncate -s 1T
    ::close(fd);
  }
  ASSERT_TRUE(copyFile(from.string(), (tmp / "copy").string()));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 40);
  // st_blocks counts 512-byte units. Staying under 16 MiB shows the copy did not write out a
  // terabyte of zeros.
  EXPECT_LT(st.st_blocks * 512, 16 << 20) << "the hole was written out";
  char text[7] = {};
  const int fd = ::open((tmp / "copy").c_str(), O_RDONLY);
  ASSERT_EQ(::pread(fd, text, 6, 1 << 20), 6);
  ::close(fd);
  EXPECT_STREQ(text, "middle");
}

// A link planted in a folder a user can write must not hand the pack a root-only
// file; in a folder only root can write, links are followed.
TEST(CopyFile, FollowsLinksOnlyInFoldersOnlyRootCanWrite) {
  // Only root can give a folder away with chown.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  TempDir tmp;
  tmp.write("secret", "root only\n", 0600);
  for (const char* folder : {"rootfolder", "userfolder"}) {
    fs::create_directory(tmp / folder);
    fs::create_symlink(tmp / "secret", tmp / folder / ".bashrc");
  }
  // The link in userfolder now sits in a folder another account can write, so the walk refuses it.
  ASSERT_EQ(::chown((tmp / "userfolder").c_str(), kNobody, kNobody), 0);
  fs::permissions(tmp / "rootfolder", fs::perms::owner_all);

  EXPECT_TRUE(copyFile((tmp / "rootfolder/.bashrc").string(), (tmp / "fromroot").string()));
  EXPECT_EQ(readFile(tmp / "fromroot"), "root only\n");
  LogCapture log;
  EXPECT_FALSE(copyFile((tmp / "userfolder/.bashrc").string(), (tmp / "fromuser").string()));
  EXPECT_FALSE(fs::exists(tmp / "fromuser"));
  // The refusal reaches the log as the ELOOP message.
  EXPECT_TRUE(log.contains("Too many levels of symbolic links"));
}

// A dangling link counts as missing, and fileExists does not log it. fileSize logs every failure,
// a missing path included.
TEST(FileSizeAndExists, ReportFilesLinksAndMissingPaths) {
  TempDir tmp;
  tmp.write("file", "12345");
  fs::create_symlink(tmp / "file", tmp / "link");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  struct Case {
    std::string relative;
    bool exists;
    bool sized;
  } cases[] = {{"file", true, true}, {"link", true, true}, {"dangling", false, false}, {"missing", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    LogCapture log;
    const std::string path = (tmp / c.relative).string();
    EXPECT_EQ(fileExists(path), c.exists);
    EXPECT_TRUE(log.texts().empty()) << "not found is no failure";
    // The value 99 shows that fileSize leaves size untouched when it fails.
    uint64_t size = 99;
    EXPECT_EQ(fileSize(path, size), c.sized);
    // Five is the length of "12345".
    EXPECT_EQ(size, c.sized ? 5u : 99u);
    if (!c.sized) {
      EXPECT_TRUE(log.contains("FIELDKIT::: fs::file_size failed for path: '" + path + "': "));
    }
  }
}

// The file link and the folder link are both followed, so their targets' contents are copied as
// plain files and folders.
TEST(CopyDirectory, CopiesTreesAndSingleFilesFollowingLinksInRootFolders) {
  TempDir tmp;
  tmp.write("src/a.txt", "a");
  tmp.write("src/sub/b.txt", "b");
  tmp.write("outside.txt", "linked");
  fs::create_symlink(tmp / "outside.txt", tmp / "src/link.txt");
  fs::create_directory_symlink(tmp / "src/sub", tmp / "src/sublink");

  ASSERT_TRUE(copyDirectory((tmp / "src").string(), (tmp / "dst").string()));
  EXPECT_EQ(readFile(tmp / "dst/a.txt"), "a");
  EXPECT_EQ(readFile(tmp / "dst/sub/b.txt"), "b");
  EXPECT_EQ(readFile(tmp / "dst/link.txt"), "linked");
  EXPECT_EQ(readFile(tmp / "dst/sublink/b.txt"), "b");
  EXPECT_FALSE(fs::is_symlink(tmp / "dst/link.txt"));

  // A file as the source is copied as a single file.
  ASSERT_TRUE(copyDirectory((tmp / "src/a.txt").string(), (tmp / "single").string()));
  EXPECT_EQ(readFile(tmp / "single"), "a");
  // Onto an existing folder: the contents land in it.
  fs::create_directory(tmp / "onto");
  // Onto an existing folder given with a trailing slash, the source's contents land inside it.
  ASSERT_TRUE(copyDirectory((tmp / "src/sub").string(), (tmp / "onto/").string()));
  EXPECT_EQ(readFile(tmp / "onto/b.txt"), "b");
}

TEST(CopyDirectory, FailuresEndTheCopyWithItsLine) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> arrange;
    std::string target;  // below tmp
    std::string error;
  } cases[] = {
      {"an entry that exists as a file in the target", [](const TempDir& t) { t.write("dst/a.txt", "keep"); }, "dst",
       "File exists"},
      {"a FIFO", [](const TempDir& t) { ::mkfifo((t / "src/fifo").c_str(), 0600); }, "dst", "Operation not supported"},
      {"a link cycle", [](const TempDir& t) { fs::create_directory_symlink(t / "src", t / "src/sub/loop"); }, "dst",
       "Too many levels of symbolic links"},
      {"the target inside the source", [](const TempDir&) {}, "src/sub/copy", "Too many levels of symbolic links"},
      {"a missing source", [](const TempDir& t) { fs::remove_all(t / "src"); }, "dst", "No such file or directory"},
  };
  // A fresh tree per case, so one case's leftovers cannot change the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("src/a.txt", "a");
    tmp.write("src/sub/b.txt", "b");
    c.arrange(tmp);
    LogCapture log;
    const std::string from = (tmp / "src").string(), to = (tmp / c.target).string();
    // The bool overload passes UINT64_MAX as the budget, so EFBIG never ends these copies.
    // copyTree logs the error exactly once.
    EXPECT_FALSE(copyDirectory(from, to));
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0], "FIELDKIT::: failed to copy directory " + from + " to " + to + " : " + c.error);
  }
}

// The "evil" link sits in a folder owned by kNobody, so the walk refuses it and the copy fails.
TEST(CopyDirectory, DoesNotFollowLinksInFoldersAUserCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  TempDir tmp;
  tmp.write("secret/shadow", "root only\n", 0600);
  tmp.write("home/.config/ok", "fine");
  fs::create_directory_symlink(tmp / "secret", tmp / "home/.config/evil");
  ASSERT_EQ(::chown((tmp / "home/.config").c_str(), kNobody, kNobody), 0);
  EXPECT_FALSE(copyDirectory((tmp / "home/.config").string(), (tmp / "dst").string()));
  // Nothing from the root-only folder is copied, not even before the failure.
  EXPECT_FALSE(fs::exists(tmp / "dst/evil/shadow"));
}

// A missing path counts as gone and still logs "deleted file", since ENOENT is no failure. A
// non-empty folder fails both the plain unlinkat and the AT_REMOVEDIR retry.
TEST(DeleteFile, RemovesFilesAndEmptyFoldersAndLogsTheRest) {
  TempDir tmp;
  tmp.write("file", "x");
  tmp.write("full/x", "x");
  fs::create_directory(tmp / "empty");
  struct Case {
    std::string relative;
    bool gone;
    std::string prefix;
  } cases[] = {
      {"file", true, "FIELDKIT::: deleted file: "},
      {"empty", true, "FIELDKIT::: deleted file: "},
      {"missing", true, "FIELDKIT::: deleted file: "},
      {"full", false, "FIELDKIT::: failed to remove file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    LogCapture log;
    const std::string path = (tmp / c.relative).string();
    deleteFile(path);
    EXPECT_EQ(!fs::exists(path), c.gone);
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0].rfind(c.prefix + path, 0), 0u) << log.texts()[0];
  }
}

TEST(GetExistingFilesFromFile, KeepsExactLinesThatNameExistingPaths) {
  TempDir tmp;
  const std::string a = tmp.write("a", "").string(), b = tmp.write("b", "").string();
  fs::create_directory(tmp / "dir");
  const std::string dir = (tmp / "dir").string();
  // Lines are compared exactly. "b\r" and "a " name no path, and the final "b" has no newline but
  // still counts once finish() flushes it.
  const std::string list =
      tmp.write("list", a + "\n" + (tmp / "missing").string() + "\n\n" + b + "\r\n" + a + " \n" + dir + "\n" + b)
          .string();
  EXPECT_EQ(getExistingFilesFromFile(list), (std::vector<std::string>{a, dir, b}));
  // A list that cannot be opened gives an empty vector, not an error.
  EXPECT_TRUE(getExistingFilesFromFile((tmp / "nolist").string()).empty());
}

// A folder another account owns, in which it has planted "dir", a link to a folder only
// root can read: every helper reaches a path through it by the walk's rule, so none
// tests, measures, reads, removes or creates anything in root's folder.
class PlantedAboveTheLastName : public testing::Test {
 protected:
  void SetUp() override {
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
    // Others may search tmp, so the other account can reach its own folder "user".
    fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    secret_ = tmp_.write("secret/f", "12345", 0600).parent_path();
    tmp_.write("secret/list", (secret_ / "f").string() + "\n");
    // From here on, only root can enter the secret folder.
    fs::permissions(secret_, fs::perms::owner_all);
    fs::create_directory(tmp_ / "user");
    ASSERT_EQ(::chown((tmp_ / "user").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    const fs::path at = tmp_ / "user/dir";
    // The link is created as the other account, so both the link and the folder holding it belong
    // to that account.
    ASSERT_EQ(vhtest::asOtherAccount([&] {
                if (::symlink(secret_.c_str(), at.c_str()) != 0) throw std::runtime_error("cannot plant");
              }),
              0);
  }
  // A path whose walk passes the planted link before it reaches the last name.
  std::string through(const std::string& name) const { return (tmp_ / "user/dir" / name).string(); }

  TempDir tmp_;
  fs::path secret_;
};

TEST_F(PlantedAboveTheLastName, NoHelperReachesRootsFolderThroughTheLink) {
  LogCapture log;
  EXPECT_FALSE(fileExists(through("f")));
  uint64_t size = 99;
  EXPECT_FALSE(fileSize(through("f"), size));
  EXPECT_EQ(size, 99u);
  EXPECT_TRUE(getExistingFilesFromFile(through("list")).empty()) << "root's list was read through the link";
  // A list of root's naming a path through the link keeps nothing of it.
  const std::string list = tmp_.write("mine", through("f") + "\n" + (secret_ / "f").string() + "\n").string();
  // Of the two lines, only the direct path to root's file survives. The path through the link is
  // dropped.
  EXPECT_EQ(getExistingFilesFromFile(list), std::vector<std::string>{(secret_ / "f").string()});
  deleteFile(through("f"));
  EXPECT_TRUE(fs::exists(secret_ / "f")) << "root's file was removed through the link";
  // The walk refuses the link, so no folder is made under root's folder.
  EXPECT_FALSE(createDirectory(through("new")));
  EXPECT_FALSE(fs::exists(secret_ / "new")) << "a folder was made in root's folder through the link";
  EXPECT_TRUE(log.contains("Too many levels of symbolic links"));
}

// A list that is a FIFO another account planted is no list: it is never waited on.
TEST_F(PlantedAboveTheLastName, AListThatIsAFifoIsNotWaitedOn) {
  const fs::path fifo = tmp_ / "user/list";
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              if (::mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("cannot plant");
            }),
            0);
  // The "stale" seed shows the call really assigned its empty result.
  std::vector<std::string> existing{"stale"};
  vhtest::BlockingCall call([&] { existing = getExistingFilesFromFile(fifo.string()); });
  const bool blocked = call.blocks();
  // If the open did block, opening the FIFO for writing releases it, so join() cannot hang.
  if (blocked) {  // let the old reader go: open the FIFO for writing and close it
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  call.join();
  EXPECT_FALSE(blocked) << "the list's open waited for a writer";
  EXPECT_TRUE(existing.empty());
}

// A list is read no further than the size its open saw, and a line longer than a path
// can be is skipped with one line in the log.
TEST(GetExistingFilesFromFile, SkipsLinesLongerThanAPathWithOneLine) {
  TempDir tmp;
  const std::string a = tmp.write("a", "").string();
  // The first line is PATH_MAX + 10 bytes long, too long to be a path.
  const std::string list = tmp.write("list", std::string(PATH_MAX + 10, 'x') + "\n" + a + "\n").string();
  LogCapture log;
  EXPECT_EQ(getExistingFilesFromFile(list), std::vector<std::string>{a});
  // Only the skip is logged: checking that "a" exists writes nothing.
  ASSERT_EQ(log.texts().size(), 1u);
  // The skip line reports the full length of the dropped line, not just the part that was
  // buffered.
  EXPECT_EQ(log.texts()[0], "FIELDKIT::: skipped a line of " + std::to_string(PATH_MAX + 10) + " bytes in " + list +
                                ": longer than a path can be");
}

}  // namespace
}  // namespace velmora::configure
