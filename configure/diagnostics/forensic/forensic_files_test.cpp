#include "configure/diagnostics/forensic/forensic_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using vhtest::LogCapture;
using vhtest::readFile;
using vhtest::TempDir;

constexpr uid_t kNobody = 65534;
// createDirectory and copyFile write no success line in the aarch64 build.
#ifdef __aarch64__
constexpr bool kNoSuccessLines = true;
#else
constexpr bool kNoSuccessLines = false;
#endif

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
    if (kNoSuccessLines && c.expected) {
      EXPECT_TRUE(log.texts().empty()) << "the aarch64 build writes no success line";
      continue;
    }
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0].rfind(c.line + path, 0), 0u) << log.texts()[0];
  }
}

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
    EXPECT_EQ(log.texts()[0], prefix + from + " to " + to + c.error);
  }
  EXPECT_EQ(readFile(tmp / "copy"), "content\n");
  EXPECT_EQ(vhtest::fileMode(tmp / "copy"), 0600u) << "pack copies are private";
  EXPECT_EQ(readFile(tmp / "existing"), "old");
  EXPECT_FALSE(fs::exists(tmp / "fifocopy"));
}

TEST(CopyFile, KeepsHolesAsHoles) {
  TempDir tmp;
  const fs::path from = tmp / "history";
  {
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "middle", 6, 1 << 20), 6);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);  // truncate -s 1T
    ::close(fd);
  }
  ASSERT_TRUE(copyFile(from.string(), (tmp / "copy").string()));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 40);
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
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  TempDir tmp;
  tmp.write("secret", "root only\n", 0600);
  for (const char* folder : {"rootfolder", "userfolder"}) {
    fs::create_directory(tmp / folder);
    fs::create_symlink(tmp / "secret", tmp / folder / ".bashrc");
  }
  ASSERT_EQ(::chown((tmp / "userfolder").c_str(), kNobody, kNobody), 0);
  fs::permissions(tmp / "rootfolder", fs::perms::owner_all);

  EXPECT_TRUE(copyFile((tmp / "rootfolder/.bashrc").string(), (tmp / "fromroot").string()));
  EXPECT_EQ(readFile(tmp / "fromroot"), "root only\n");
  LogCapture log;
  EXPECT_FALSE(copyFile((tmp / "userfolder/.bashrc").string(), (tmp / "fromuser").string()));
  EXPECT_FALSE(fs::exists(tmp / "fromuser"));
  EXPECT_TRUE(log.contains("Too many levels of symbolic links"));
}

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
    uint64_t size = 99;
    EXPECT_EQ(fileSize(path, size), c.sized);
    EXPECT_EQ(size, c.sized ? 5u : 99u);
    if (!c.sized) {
      EXPECT_TRUE(log.contains("FIELDKIT::: fs::file_size failed for path: '" + path + "': "));
    }
  }
}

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

  ASSERT_TRUE(copyDirectory((tmp / "src/a.txt").string(), (tmp / "single").string()));
  EXPECT_EQ(readFile(tmp / "single"), "a");
  // Onto an existing folder: the contents land in it.
  fs::create_directory(tmp / "onto");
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("src/a.txt", "a");
    tmp.write("src/sub/b.txt", "b");
    c.arrange(tmp);
    LogCapture log;
    const std::string from = (tmp / "src").string(), to = (tmp / c.target).string();
    EXPECT_FALSE(copyDirectory(from, to));
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0], "FIELDKIT::: failed to copy directory " + from + " to " + to + " : " + c.error);
  }
}

TEST(CopyDirectory, DoesNotFollowLinksInFoldersAUserCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  TempDir tmp;
  tmp.write("secret/shadow", "root only\n", 0600);
  tmp.write("home/.config/ok", "fine");
  fs::create_directory_symlink(tmp / "secret", tmp / "home/.config/evil");
  ASSERT_EQ(::chown((tmp / "home/.config").c_str(), kNobody, kNobody), 0);
  EXPECT_FALSE(copyDirectory((tmp / "home/.config").string(), (tmp / "dst").string()));
  EXPECT_FALSE(fs::exists(tmp / "dst/evil/shadow"));
}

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
  const std::string list =
      tmp.write("list", a + "\n" + (tmp / "missing").string() + "\n\n" + b + "\r\n" + a + " \n" + dir + "\n" + b)
          .string();
  EXPECT_EQ(getExistingFilesFromFile(list), (std::vector<std::string>{a, dir, b}));
  EXPECT_TRUE(getExistingFilesFromFile((tmp / "nolist").string()).empty());
}

}  // namespace
}  // namespace velmora::configure
