#include "agent/fs/path_walk.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Creates a file of the calling account's; throws when it cannot.
void writeNew(const fs::path& at, const std::string& content) {
  const UniqueFd fd(::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd || ::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("cannot write " + at.string());
  }
}

void makeSocket(const fs::path& at) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("bind " + at.string());
}

// A tree of folders root trusts and folders another account can change, with what that
// account planted in them:
//   secret              root's, 0600
//   trusted/            root's, 0755: root's own links and files
//   rootonly/file       root's, 0700 folder
//   open/               0777, not sticky: anyone renames or replaces its entries
//   sticky/             01777, as /tmp
//   theirs/             the other account's own folder
//   theirsSticky/       the other account's own 01777 folder
class PathWalk : public testing::Test {
 protected:
  void SetUp() override {
    if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
    ::chmod(tmp_.path().c_str(), 0755);
    secret_ = tmp_.write("secret", "root only\n", 0600);
    tmp_.write("trusted/t", "trusted\n");
    tmp_.write("rootonly/file", "root only file\n", 0600);
    ::chmod((tmp_ / "rootonly").c_str(), 0700);
    fs::create_symlink("../secret", tmp_ / "trusted/toSecret");
    fs::create_symlink(secret_, tmp_ / "trusted/toAbsolute");
    fs::create_symlink("../rootonly", tmp_ / "trusted/sub");
    fs::create_symlink("../open/file", tmp_ / "trusted/toOpen");
    fs::create_symlink("loop", tmp_ / "trusted/loop");
    fs::create_hard_link(tmp_ / "trusted/t", tmp_ / "trusted/hard");
    for (const char* name : {"open", "sticky", "theirs"}) fs::create_directory(tmp_ / name);
    ::chmod((tmp_ / "open").c_str(), 0777);
    ::chmod((tmp_ / "sticky").c_str(), 01777);
    ASSERT_EQ(::chown((tmp_ / "theirs").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    // Root's own entries among the shared ones: a link of root's in the sticky folder is
    // followed (nobody else can replace it), a hard link to root's file in a shared folder
    // is not (protected_hardlinks keeps the other account from making one; a host without
    // it does not).
    fs::create_symlink("../trusted/t", tmp_ / "sticky/mine");
    fs::create_symlink("../rootonly/absent", tmp_ / "sticky/dangling");
    fs::create_hard_link(secret_, tmp_ / "open/hard");
    // Root's own link in a folder every account can write that is not sticky: anyone may
    // have renamed it there or replaced it, so it is never followed.
    fs::create_symlink("../trusted/t", tmp_ / "open/mine");
    // Root's own links that reach a sticky folder by another's hand: one of root's in a
    // folder every account can write, moved by the other account into its own sticky
    // folder; a second name of root's link in root's sticky folder, as a host without
    // protected_hardlinks lets the account make.
    fs::create_directory(tmp_ / "theirsSticky");
    ASSERT_EQ(::chown((tmp_ / "theirsSticky").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    ::chmod((tmp_ / "theirsSticky").c_str(), 01777);
    fs::create_symlink(secret_, tmp_ / "open/rootsLink");
    fs::create_symlink(secret_, tmp_ / "trusted/toSecretToo");
    ASSERT_EQ(::linkat(AT_FDCWD, (tmp_ / "trusted/toSecretToo").c_str(), AT_FDCWD, (tmp_ / "sticky/hardLink").c_str(), 0),
              0);
    // A FIFO of root's in root's own folder, and root's link to it.
    ASSERT_EQ(::mkfifo((tmp_ / "rootonly/fifo").c_str(), 0600), 0);
    fs::create_symlink("../rootonly/fifo", tmp_ / "trusted/toFifo");
    ASSERT_EQ(::mknod((tmp_ / "open/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(vhtest::asOtherAccount([&] {
                fs::create_symlink("../secret", tmp_ / "open/file");
              fs::rename(tmp_ / "open/rootsLink", tmp_ / "theirsSticky/moved");
                fs::create_symlink("../rootonly", tmp_ / "open/sub");
                fs::create_symlink("../secret", tmp_ / "sticky/other");
                fs::create_symlink("../rootonly", tmp_ / "sticky/sub");
                fs::create_symlink("../secret", tmp_ / "theirs/link");
                if (::mkfifo((tmp_ / "sticky/fifo").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
                makeSocket(tmp_ / "sticky/socket");
                fs::create_directory(tmp_ / "sticky/folder");
                writeNew(tmp_ / "theirs/own", "theirs\n");
                writeNew(tmp_ / "sticky/own", "theirs\n");
              }),
              0);
  }
  vhtest::TempDir tmp_;
  fs::path secret_;
};

TEST_F(PathWalk, LinksAreFollowedOnlyWhereNobodyElseCouldHavePlantedThem) {
  struct Case {
    const char* path;
    const char* content;  // nullptr: refused
    int error;
  } cases[] = {
      {"trusted/t", "trusted\n", 0},
      {"trusted/toSecret", "root only\n", 0},  // root's own links in root's folder
      {"trusted/toAbsolute", "root only\n", 0},
      {"trusted/sub/file", "root only file\n", 0},
      {"trusted/../trusted/./t", "trusted\n", 0},
      {"sticky/mine", "trusted\n", 0},  // root's link in a sticky folder
      {"theirsSticky/moved", nullptr, ELOOP},  // root's link, moved into another account's sticky folder
      {"sticky/hardLink", nullptr, ELOOP},     // a second name of root's link
      {"open/file", nullptr, ELOOP},
      {"open/mine", nullptr, ELOOP},      // root's link in a folder all can write, not sticky
      {"open/sub/file", nullptr, ELOOP},  // a planted link above the last name
      {"sticky/other", nullptr, ELOOP},
      {"sticky/sub/file", nullptr, ELOOP},
      {"theirs/link", nullptr, ELOOP},     // the folder's owner may plant anything in it
      {"trusted/toOpen", nullptr, ELOOP},  // a trusted link's target is walked by the same rule
      {"trusted/loop", nullptr, ELOOP},
      {"trusted/missing/t", nullptr, ENOENT},
      {"trusted/t/t", nullptr, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const UniqueFd fd = openEntry(tmp_ / c.path, O_RDONLY);
    if (c.content == nullptr) {
      EXPECT_FALSE(fd);
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    } else {
      ASSERT_TRUE(fd) << std::strerror(errno);
      EXPECT_EQ(readAll(fd.get()), c.content);
    }
  }
}

// What another account planted in a folder it can write is never followed, opened
// blocking or written through: only a regular file with one link is kept, and only
// one of the effective user's is written.
TEST_F(PathWalk, InAFolderOthersCanChangeOnlyRegularFilesWithOneLinkAreKept) {
  struct Case {
    const char* path;
    int flags;
    int error;  // 0: opened
  } cases[] = {
      {"open/hard", O_RDONLY, EPERM},  // a second name of root's file
      {"trusted/hard", O_RDONLY, 0},   // root's own folder: its hard links are root's
      {"sticky/fifo", O_RDONLY, EPERM},  // never waited on
      {"sticky/fifo", O_WRONLY, EPERM},  // a writer to a FIFO with no reader would wait for ever
      {"sticky/socket", O_RDONLY, EPERM},
      {"open/null", O_WRONLY, EPERM},
      {"sticky/own", O_RDONLY, 0},       // another account's file is read...
      {"sticky/own", O_WRONLY, EPERM},   // ...never written
      {"sticky/own", O_PATH, 0},         // looked at, not opened
      {"theirs/own", O_WRONLY | O_TRUNC, EPERM},
      {"sticky/other", O_WRONLY | O_APPEND, ELOOP},
      {"sticky/other", O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
      {"sticky/other", O_PATH, ELOOP},
      {"sticky", O_RDONLY | O_DIRECTORY, 0},
      {"sticky/folder", O_RDONLY, EPERM},  // a folder only where one is asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.flags));
    errno = 0;
    const UniqueFd fd = openEntry(tmp_ / c.path, c.flags);
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0) << std::strerror(errno);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
  }
  EXPECT_EQ(vhtest::readFile(tmp_ / "theirs/own"), "theirs\n");
  EXPECT_EQ(vhtest::readFile(tmp_ / "sticky/own"), "theirs\n");
  EXPECT_EQ(vhtest::readFile(secret_), "root only\n");
}

// In a shared folder the effective user's own file is created, appended to and
// truncated as the flags ask, and its descriptor blocks as they ask.
TEST_F(PathWalk, OwnFilesInASharedFolderAreCreatedAppendedAndTruncatedAsAsked) {
  const fs::path mine = tmp_ / "sticky/mine.log";
  {
    const UniqueFd fd = openEntry(mine, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "abc", 3), 3);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "blocks as the flags ask";
  }
  {
    const UniqueFd fd = openEntry(mine, O_WRONLY | O_APPEND);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "d", 1), 1);
  }
  EXPECT_EQ(vhtest::readFile(mine), "abcd");
  EXPECT_TRUE(openEntry(mine, O_WRONLY | O_TRUNC));
  EXPECT_EQ(vhtest::readFile(mine), "");
}

// A FIFO where a file is expected is never waited on, in a root-only folder too and
// when a trusted link leads to it: no reader, no writer. Run in a child that an alarm
// ends, so that a blocking open fails the test instead of hanging it.
TEST_F(PathWalk, AFifoIsNeverWaitedOnWherePathsLead) {
  struct Case {
    const char* path;
    int flags;
    int error;  // 0: opened (a reader of a FIFO without writer reads its end at once)
  } cases[] = {
      {"rootonly/fifo", O_WRONLY | O_APPEND, ENXIO},
      {"trusted/toFifo", O_WRONLY | O_APPEND, ENXIO},
      {"trusted/toFifo", O_WRONLY | O_CREAT | O_APPEND, ENXIO},
      {"rootonly/fifo", O_RDONLY, 0},
      {"trusted/toFifo", O_RDONLY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.flags));
    const int status = vhtest::runInChild(
        [&] {
          errno = 0;
          const UniqueFd fd = openEntry(tmp_ / c.path, c.flags, 0600);
          if (c.error != 0) return !fd && errno == c.error ? 0 : 1;
          if (!fd) return 2;
          char byte = 0;
          return ::read(fd.get(), &byte, 1) == 0 && (::fcntl(fd.get(), F_GETFL) & O_NONBLOCK) == 0 ? 0 : 3;
        },
        5);
    EXPECT_EQ(status, 0) << "-1: the open waited for the FIFO's peer";
  }
  // Nor through the kernel's own links.
  const UniqueFd fifo(::open((tmp_ / "rootonly/fifo").c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(fifo);
  const int status = vhtest::runInChild(
      [&] {
        errno = 0;
        const UniqueFd fd = openEntry("/proc/self/fd/" + std::to_string(fifo.get()), O_WRONLY);
        return !fd && errno == ENXIO ? 0 : 1;
      },
      5);
  EXPECT_EQ(status, 0) << "-1: the open waited for the FIFO's peer";
}

TEST_F(PathWalk, CreatingThroughALinkReachesOnlyWhatATrustedLinkLeadsTo) {
  fs::create_symlink("../rootonly/made", tmp_ / "trusted/toNew");
  const UniqueFd made = openEntry(tmp_ / "trusted/toNew", O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "rootonly/made"));

  errno = 0;
  EXPECT_FALSE(openEntry(tmp_ / "open/sub/new", O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(fs::exists(tmp_ / "rootonly/new"));
}

// An exclusive create never goes through a link, wherever it leads and whoever may
// follow it: a link to a file that does not exist yet (which following would create)
// as well as one to a file that does.
TEST_F(PathWalk, AnExclusiveCreateNeverGoesThroughALink) {
  fs::create_symlink("../rootonly/absent", tmp_ / "trusted/toAbsent");
  for (const char* path : {"trusted/toAbsent", "sticky/dangling", "trusted/toSecret"}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_FALSE(openEntry(tmp_ / path, O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(fs::is_symlink(tmp_ / path));
  }
  EXPECT_FALSE(fs::exists(tmp_ / "rootonly/absent"));
  EXPECT_EQ(vhtest::readFile(secret_), "root only\n");
}

// As the kernel, a walk follows at most 40 links, at the last name and above it.
TEST_F(PathWalk, AWalkFollowsAtMostFortyLinks) {
  const fs::path chains = tmp_ / "trusted/chains";
  fs::create_directory(chains);
  // fileN / dirN: a chain of N links that ends at the file t / the folder rootonly.
  for (const int length : {40, 41}) {
    for (const bool toFolder : {false, true}) {
      const std::string prefix = std::string(toFolder ? "dir" : "file") + std::to_string(length) + "_";
      for (int i = 1; i <= length; ++i) {
        const std::string next = i == length ? (toFolder ? "../../rootonly" : "../t") : prefix + std::to_string(i + 1);
        fs::create_symlink(next, chains / (prefix + std::to_string(i)));
      }
    }
  }
  struct Case {
    const char* path;
    bool opened;
  } cases[] = {
      {"file40_1", true},
      {"file41_1", false},
      {"dir40_1/file", true},
      {"dir41_1/file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const UniqueFd fd = openEntry(chains / c.path, O_RDONLY);
    EXPECT_EQ(static_cast<bool>(fd), c.opened) << std::strerror(errno);
    if (!c.opened) {
      EXPECT_EQ(errno, ELOOP);
    }
  }
}

TEST_F(PathWalk, TheKernelsOwnLinksAndRelativePathsWork) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  const UniqueFd viaProc = openEntry("/proc/self/fd/" + std::to_string(writeEnd.get()), O_WRONLY);
  ASSERT_TRUE(viaProc) << std::strerror(errno);
  ASSERT_EQ(::write(viaProc.get(), "x", 1), 1);
  char got = 0;
  ASSERT_EQ(::read(readEnd.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');

  const fs::path before = fs::current_path();
  fs::current_path(tmp_ / "trusted");
  const UniqueFd relative = openEntry("t", O_RDONLY);
  const UniqueFd refused = openEntry("../open/file", O_RDONLY);
  fs::current_path(before);
  ASSERT_TRUE(relative);
  EXPECT_EQ(readAll(relative.get()), "trusted\n");
  EXPECT_FALSE(refused);
}

TEST_F(PathWalk, WalkedEntriesNameTheirFolderAndLastName) {
  WalkedEntry entry;
  ASSERT_TRUE(walkToEntry(tmp_ / "trusted/sub/file", entry));
  EXPECT_EQ(entry.name, "file");
  EXPECT_TRUE(entry.folderTrusted());
  struct stat st {};
  ASSERT_EQ(::stat((tmp_ / "rootonly").c_str(), &st), 0);
  EXPECT_EQ(entry.folderStat.st_ino, st.st_ino) << "the link above the last name was followed";

  ASSERT_TRUE(walkToEntry(tmp_ / "sticky/", entry));
  EXPECT_EQ(entry.name, ".");
  EXPECT_FALSE(entry.folderTrusted());
  ASSERT_TRUE(walkToEntry("/", entry));
  EXPECT_EQ(entry.name, ".");
}

// Folders are made below what the walk reached: a link another account planted on the
// way (above the last name, or at it) makes nothing where it leads, root's own links are
// followed, and a file on the way is no folder.
TEST_F(PathWalk, FoldersAreMadeOnlyWhereTheWalkLeads) {
  struct Case {
    const char* path;
    int error;           // 0: made
    const char* madeAt;  // where the last folder then is
  } cases[] = {
      {"fresh/a/b", 0, "fresh/a/b"},
      {"trusted/sub/made", 0, "rootonly/made"},  // root's own link in root's folder
      {"sticky/folder/new", 0, "sticky/folder/new"},
      {"trusted", 0, "trusted"},
      {"open/sub/new/deeper", ELOOP, nullptr},  // the account's link above the last name
      {"sticky/sub/new", ELOOP, nullptr},
      {"open/sub", ELOOP, nullptr},  // the account's link at the last name
      {"trusted/t/x", ENOTDIR, nullptr},
      {"sticky/own", ENOTDIR, nullptr},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(makeFolders(tmp_ / c.path), c.error == 0) << c.path;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.path;
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(tmp_ / c.madeAt))) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "rootonly/new")) << "made through the account's link";
  EXPECT_TRUE(fs::is_symlink(tmp_ / "open/sub"));
}

// What a path names is held as stat(2) reaches it, but by the walk's rule: a FIFO, socket
// or hard link in a shared folder is held as it is (never opened for reading), the
// account's links are not followed.
TEST_F(PathWalk, EntriesAreHeldOfAnyKindButNotThroughTheAccountsLinks) {
  struct Case {
    const char* path;
    mode_t type;  // 0: refused
    int error;
  } cases[] = {
      {"trusted/toSecret", S_IFREG, 0}, {"sticky/fifo", S_IFIFO, 0},   {"sticky/socket", S_IFSOCK, 0},
      {"open/hard", S_IFREG, 0},        {"sticky/folder", S_IFDIR, 0}, {"open/file", 0, ELOOP},
      {"open/sub/file", 0, ELOOP},      {"sticky/sub/file", 0, ELOOP}, {"trusted/missing", 0, ENOENT},
  };
  for (const Case& c : cases) {
    struct stat st {};
    errno = 0;
    const UniqueFd held = holdEntry(tmp_ / c.path, st);
    EXPECT_EQ(static_cast<bool>(held), c.type != 0) << c.path;
    if (c.type != 0) {
      EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.path;
      EXPECT_EQ(::fcntl(held.get(), F_GETFL) & O_PATH, O_PATH) << c.path;
    } else {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
}

// A folder the other account keeps swapping between one of its own and a link to a
// root-only folder, while root opens a file below it: root reads the account's file or
// nothing, never its own.
TEST_F(PathWalk, AFolderSwappedDuringTheWalkNeverLeadsToRootsFiles) {
  const fs::path shared = tmp_ / "sticky";
  // Started from this thread, the only one: see startAsOtherAccount.
  const pid_t racer = vhtest::startAsOtherAccount([&] {
    fs::create_directory(shared / "dir");
    writeNew(shared / "dir/file", "theirs\n");
    fs::create_symlink("../rootonly", shared / "link");
    for (int i = 0; i < 20000; ++i) {
      ::renameat2(AT_FDCWD, (shared / "dir").c_str(), AT_FDCWD, (shared / "link").c_str(), RENAME_EXCHANGE);
    }
  });
  ASSERT_GT(racer, 0);
  int opened = 0, status = 0;
  bool rootsFile = false;
  while (!vhtest::otherAccountEnded(racer, status)) {
    const UniqueFd fd = openEntry(shared / "dir/file", O_RDONLY);
    if (!fd) continue;
    ++opened;
    rootsFile = rootsFile || readAll(fd.get()) == "root only file\n";
  }
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(rootsFile);
  EXPECT_GT(opened, 0) << "the account's own file stays readable";
}

TEST_F(PathWalk, LibrariesAreTrustedOnlyWhenNobodyElseCanChangeAnyOfTheirPath) {
  tmp_.write("trusted/lib.so", "lib");
  tmp_.write("trusted/writable.so", "lib", 0664);
  ASSERT_EQ(::chmod((tmp_ / "trusted/writable.so").c_str(), 0664), 0);
  tmp_.write("sticky/root.so", "lib");
  fs::create_directories(tmp_ / "theirs/rootdir");
  tmp_.write("theirs/rootdir/lib.so", "lib");
  fs::create_symlink("../theirs/rootdir/lib.so", tmp_ / "trusted/toTheirs.so");
  fs::create_symlink("lib.so", tmp_ / "trusted/toLib.so");
  fs::create_directory(tmp_ / "sticky/rootdir");
  ::chmod((tmp_ / "sticky/rootdir").c_str(), 0755);
  fs::create_symlink("../sticky/rootdir", tmp_ / "trusted/toRootdir");
  struct Case {
    const char* path;
    bool trusted;
  } cases[] = {
      {"trusted/lib.so", true},       {"trusted/toLib.so", true},
      {"sticky/root.so", true},  // root's file in a sticky folder: only root can replace it
      // After ".." the walk knows the folder it reached by that folder's own status, not
      // by the way it came: a trusted one keeps the path trusted, one others can write
      // (a sticky one too) does not, wherever the name before ".." seemed to be.
      {"trusted/sub/../trusted/lib.so", true},  // up from rootonly/, where the link led
      {"sticky/rootdir/../root.so", false},
      {"trusted/toRootdir/../root.so", false},  // up into sticky/, not trusted/
      {"trusted/writable.so", false}, {"theirs/rootdir/lib.so", false},  // root's folder, but the account can swap it
      {"trusted/toTheirs.so", false}, {"sticky/own", false},
      {"open/file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::path resolved;
    std::string why;
    EXPECT_EQ(isWhollyTrustedFile(tmp_ / c.path, resolved, why), c.trusted) << why;
    if (c.trusted) {
      EXPECT_EQ(resolved, fs::canonical(tmp_ / c.path));
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
  // The kernel's links lead where no walk looked: /proc/self/cwd and /proc/self/fd/N
  // are the working folder and an open folder, whatever way from "/" they had.
  const UniqueFd folder(::open((tmp_ / "trusted").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string viaFd = "/proc/self/fd/" + std::to_string(folder.get()) + "/lib.so";
  fs::create_symlink(viaFd, tmp_ / "trusted/toProc.so");
  const fs::path before = fs::current_path();
  fs::current_path(tmp_ / "trusted");
  for (const fs::path& path : {fs::path("/proc/self/cwd/lib.so"), fs::path(viaFd), tmp_ / "trusted/toProc.so"}) {
    fs::path resolved;
    std::string why;
    EXPECT_FALSE(isWhollyTrustedFile(path, resolved, why)) << path;
    EXPECT_EQ(why, "a folder on its path can be changed by another account") << path;
  }
  EXPECT_FALSE(isWhollyTrustedFolder("/proc/self/cwd"));
  fs::current_path(before);
  EXPECT_TRUE(isWhollyTrustedFolder(tmp_ / "trusted"));
  EXPECT_TRUE(isWhollyTrustedFolder(tmp_ / "trusted/sub"));
  EXPECT_FALSE(isWhollyTrustedFolder(tmp_ / "sticky"));
  EXPECT_FALSE(isWhollyTrustedFolder(tmp_ / "theirs/rootdir"));
}

TEST_F(PathWalk, OnlyOwnRegularFilesWithOneLinkAreRemoved) {
  tmp_.write("sticky/mine.txt", "mine");
  const UniqueFd folder(::open((tmp_ / "sticky").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(removeOwnRegularFile(folder.get(), "mine.txt"));
  EXPECT_FALSE(fs::exists(tmp_ / "sticky/mine.txt"));
  for (const char* name : {"other", "mine", "fifo", "own", "socket"}) {
    errno = 0;
    EXPECT_FALSE(removeOwnRegularFile(folder.get(), name)) << name;
    EXPECT_EQ(errno, EPERM) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp_ / "sticky" / name))) << name;
  }
  const UniqueFd open(::open((tmp_ / "open").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(removeOwnRegularFile(open.get(), "hard"));
  EXPECT_EQ(vhtest::readFile(secret_), "root only\n");
}

}  // namespace
}  // namespace velmora::agent
