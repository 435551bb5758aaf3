#include "agent/fs/atomic_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "agent/fs/unique_fd.h"
#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/patterns.h"
#include "testing/system_call_fault.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// Every entry of a folder, by name.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A path as a part of a regular expression.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr(".[]{}()*+?^$|\\", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// Who may have put the old file at the name decides what the new one takes from it.
struct ModeCase {
  const char* name;
  uid_t folderOwner;
  mode_t folderMode;
  mode_t old;  // 0: no file before
  uid_t owner;  // of the old file, its group owner + 1
  bool hardLink;  // the old file has a second name
  AtomicReplaceOptions options;
  mode_t umaskValue;
  mode_t expected;
  uid_t expectedOwner;  // its group expectedOwner + 1 (root's group for root)
};

// A replace never widens a mode and never takes a file from its owner: any regular
// file in a folder only root can write keeps owner, group and mode (only root put it
// there, however many names it has); in a folder others can write only a one-name file
// of root's, or with keepOwner of the folder's owner, does. Anything else leaves the
// narrower of its mode and the new-file mode, root's.
TEST(AtomicFile, OwnerAndModeAreKeptFromAFileNobodyElseCouldHavePut) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files and folders to other accounts";
  constexpr uid_t kComponent = 4242, kThird = vhtest::kOtherUid;
  const AtomicReplaceOptions store{}, component{.keepOwner = true, .newFileMode = 0644};
  const ModeCase cases[] = {
      {"new file", 0, 0755, 0, 0, false, store, 022, 0600, 0},
      {"new file, narrow umask", 0, 0755, 0, 0, false, store, 0277, 0600, 0},
      {"new file, no umask", 0, 0755, 0, 0, false, store, 0, 0600, 0},
      {"new component file", 0, 0755, 0, 0, false, component, 077, 0644, 0},
      {"kept 0644", 0, 0755, 0644, 0, false, store, 022, 0644, 0},
      {"kept 0640", 0, 0755, 0640, 0, false, store, 022, 0640, 0},
      {"kept 0400", 0, 0755, 0400, 0, false, store, 0, 0400, 0},
      {"kept 0751 under umask 077", 0, 0755, 0751, 0, false, store, 077, 0751, 0},
      {"not kept when not asked", 0, 0755, 0644, 0, false, {.keepMode = false}, 022, 0600, 0},
      {"root's folder: second name", 0, 0755, 0644, 0, true, store, 022, 0644, 0},
      {"root's folder: component's file", 0, 0755, 0640, kComponent, false, store, 022, 0640, kComponent},
      {"root's folder: component's 0660 with a second name", 0, 0755, 0660, kComponent, true, component, 022, 0660,
       kComponent},
      {"root's folder: component's 0640 with a second name", 0, 0700, 0640, kComponent, true, component, 022, 0640,
       kComponent},
      {"root's folder, mode not kept: the owner is", 0, 0755, 0640, kComponent, false, {.keepMode = false}, 022, 0600,
       kComponent},
      {"component's folder: root's file", kComponent, 0750, 0644, 0, false, store, 022, 0644, 0},
      {"component's folder: root's second name", kComponent, 0750, 0644, 0, true, store, 022, 0600, 0},
      {"component's folder: its file, not trusted for the store", kComponent, 0750, 0640, kComponent, false, store, 022,
       0600, 0},
      {"component's folder: its file", kComponent, 0750, 0640, kComponent, false, component, 022, 0640, kComponent},
      {"component's folder: its file with a second name", kComponent, 0750, 0660, kComponent, true, component, 022,
       0640, 0},
      {"component's folder: a third account's file", kComponent, 0750, 0666, kThird, false, component, 022, 0644, 0},
      {"component's folder: a third account's 0400", kComponent, 0750, 0400, kThird, false, component, 022, 0400, 0},
      {"sticky folder: root's file", 0, 01777, 0644, 0, false, store, 022, 0644, 0},
      {"sticky folder: another account's file", 0, 01777, 0666, kThird, false, store, 022, 0600, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path folder = dir / "etc";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner == 0 ? 0 : c.folderOwner + 1), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    std::vector<std::string> names = {"f"};
    if (c.old != 0) {
      const fs::path old = dir.write("etc/f", "old content that is longer", c.old);
      ASSERT_EQ(::chmod(old.c_str(), c.old), 0);
      if (c.owner != 0) ASSERT_EQ(::chown(old.c_str(), c.owner, c.owner + 1), 0);
      if (c.hardLink) {
        fs::create_hard_link(old, folder / "other");
        names = {"f", "other"};
      }
    }
    const mode_t saved = ::umask(c.umaskValue);
    AtomicReplaceOptions options = c.options;
    options.quoteTarget = true;
    replaceFileAtomically(folder / "f", "new", options);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "f").c_str(), &st), 0);
    EXPECT_EQ(vhtest::readFile(folder / "f"), "new");
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.old;
    EXPECT_EQ(st.st_uid, c.expectedOwner);
    EXPECT_EQ(st.st_gid, c.expectedOwner == 0 ? 0 : c.expectedOwner + 1);
    EXPECT_EQ(namesIn(folder), names);
    if (c.hardLink) {
      EXPECT_EQ(vhtest::readFile(folder / "other"), "old content that is longer");
    }
  }
  vhtest::TempDir dir;
  replaceFileAtomically(dir / "empty.json", "", {.quoteTarget = true});
  EXPECT_EQ(vhtest::readFile(dir / "empty.json"), "");
}

// A link in a folder only root or the effective user can write is an administrator's,
// and a root's link in root's sticky folder one nobody else can change: the link stays,
// and the file it leads to is replaced in that file's folder (made when missing), so
// whatever reads the target reads the new settings.
TEST(AtomicFile, ATrustedLinkIsKeptAndItsTargetReplaced) {
  vhtest::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path kept = dir.write("kept/quorind.json", "old", 0644);
  ::chmod(kept.c_str(), 0644);
  const fs::path hard = dir.write("kept/hard.json", "old", 0640);
  ::chmod(hard.c_str(), 0640);
  fs::create_hard_link(hard, dir / "kept/hard2.json");
  const fs::path chained = dir.write("kept/chained.xml", "old", 0640);
  ::chmod(chained.c_str(), 0640);
  fs::create_directories(dir / "etc");
  ::chmod((dir / "etc").c_str(), 0755);
  fs::create_directories(dir / "sticky");
  ::chmod((dir / "sticky").c_str(), 01777);
  fs::create_symlink("../kept/chained.xml", dir / "etc/first.xml");
  struct Case {
    const char* link;
    fs::path target;
    fs::path replaced;  // what the replace writes
    AtomicReplaceOptions options;
    mode_t expected;
  } cases[] = {
      {"etc/quorind.json", kept, kept, {.quoteTarget = true}, 0644},
      {"etc/hard.json", hard, hard, {.quoteTarget = true}, 0640},  // root's folder: a second name is root's too
      {"etc/dangling.json", dir / "kept/absent", dir / "kept/absent", {.quoteTarget = true}, 0600},
      {"etc/second.xml", "first.xml", chained, {.keepMode = false}, 0600},  // a chain, relative
      {"etc/stelkng.jso", kept, kept, {.markedTemporary = true}, 0644},
      {"sticky/generalSettings.xml", hard, hard, {.keepMode = false}, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    fs::create_symlink(c.target, dir / c.link);
    replaceFileAtomically(dir / c.link, std::string("new ") + c.link, c.options);
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    EXPECT_EQ(vhtest::readFile(c.replaced), std::string("new ") + c.link);
    EXPECT_EQ(vhtest::fileMode(c.replaced), c.expected);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "etc/first.xml"));
  EXPECT_EQ(vhtest::readFile(dir / "kept/hard2.json"), "old");
  EXPECT_EQ(namesIn(dir / "kept"),
            (std::vector<std::string>{"absent", "chained.xml", "hard.json", "hard2.json", "quorind.json"}));
}

// Each failing step, in both message forms: the failure names the step and carries the
// error number, the old files stay, and no temporary is left.
TEST(AtomicFile, AFailedStepIsNamedAndLeavesEverythingAsItWas) {
  vhtest::TempDir dir;
  dir.write("plain", "old");
  dir.write("occupied/inside", "kept");  // a non-empty folder cannot be replaced by a file
  const std::string base = literal(dir.path().string());
  struct Case {
    const char* target;
    AtomicReplaceStep step;
    int error;
    std::string message;  // a pattern; @T is the target as the message shows it
  } cases[] = {
      {"plain/child", AtomicReplaceStep::Stat, ENOTDIR, "stat\\(\\) has failed on @T: Not a directory"},
      {"missing/f", AtomicReplaceStep::Create, ENOENT,
       "failed to create temporary file \"" + base + "/missing/f\\.XXXXXX\": No such file or directory"},
      {"occupied", AtomicReplaceStep::Rename, EISDIR,
       "failed to rename \"" + base + "/occupied\\.[A-Za-z0-9]{6}\" to @T: Is a directory"},
  };
  for (const Case& c : cases) {
    for (const bool quoted : {false, true}) {
      SCOPED_TRACE(std::string(c.target) + (quoted ? " quoted" : ""));
      const std::string path = (dir / c.target).string();
      std::string pattern = c.message;
      if (const size_t at = pattern.find("@T"); at != std::string::npos)
        pattern.replace(at, 2, quoted ? "\"" + literal(path) + "\"" : literal(path));
      try {
        replaceFileAtomically(dir / c.target, "new content", {.quoteTarget = quoted});
        ADD_FAILURE() << "no failure";
      } catch (const AtomicReplaceError& e) {
        EXPECT_TRUE(vhtest::matchesWhole(e.what(), pattern)) << e.what() << "\n" << pattern;
        EXPECT_EQ(e.step, c.step);
        EXPECT_EQ(e.error, c.error);
      }
      EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"occupied", "plain"}));
    }
  }
  EXPECT_EQ(vhtest::readFile(dir / "plain"), "old");
  EXPECT_EQ(namesIn(dir / "occupied"), std::vector<std::string>{"inside"});
}

// A short write, forced by a file-size limit in a child process: the message names the
// temporary, the old file keeps its content and mode, and no temporary is left.
TEST(AtomicFile, AFailedWriteRemovesTheTemporaryAndKeepsTheOldFile) {
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "quoted" : "plain");
    vhtest::TempDir dir;
    dir.write("f", "old", 0640);
    ::chmod((dir / "f").c_str(), 0640);
    const int status = vhtest::runInChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 16;
      setrlimit(RLIMIT_FSIZE, &limit);
      try {
        replaceFileAtomically(dir / "f", std::string(4096, 'z'), {.quoteTarget = quoted});
      } catch (const AtomicReplaceError& e) {
        const bool named = vhtest::matchesWhole(
            e.what(), "failed to write to temporary file \"" + literal((dir / "f").string()) + "\\.[A-Za-z0-9]{6}\"");
        if (!named) std::fprintf(stderr, "%s\n", e.what());
        return named && e.step == AtomicReplaceStep::Write ? 0 : 1;
      }
      return 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vhtest::readFile(dir / "f"), "old");
    EXPECT_EQ(vhtest::fileMode(dir / "f"), 0640);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
  }
}

// Makes every fsync() of this process fail with EIO; false where no filter can be
// installed or the kernel does not see our system calls (an emulator).
bool failEverySync() { return vhtest::failSystemCall(__NR_fsync, EIO) && ::fsync(STDERR_FILENO) != 0 && errno == EIO; }

// The sync of the temporary file fails (in a child process, where a filter makes
// fsync() fail): the failure names the step, the old file stays as it was and the
// temporary file is gone. A replacement that skipped the sync would rename first.
TEST(AtomicFile, SyncFailureLeavesTheOldFileAndNoTemporary) {
  constexpr int kNoFilter = 77;
  vhtest::TempDir tmp;
  tmp.write("f", "old", 0640);
  ::chmod((tmp / "f").c_str(), 0640);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!failEverySync()) ::_exit(kNoFilter);
    int status = 1;
    try {
      replaceFileAtomically(tmp / "f", "new content");
      std::fprintf(stderr, "no failure\n");
    } catch (const AtomicReplaceError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      if (e.step == AtomicReplaceStep::Sync && e.error == EIO &&
          std::string(e.what()) == "fsync() has failed: Input/output error") {
        status = 0;
      }
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no seccomp filter makes fsync() fail here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure is not the sync's (the child's standard error says what it was)";
  EXPECT_EQ(vhtest::readFile(tmp / "f"), "old");
  EXPECT_EQ(vhtest::fileMode(tmp / "f"), 0640);
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"f"});
}

bool isFolder(unsigned long long fd) {
  struct stat st {};
  return ::fstat(static_cast<int>(fd), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder is synced after the rename (or link): a filter in a child fails fsync()
// on folders only. The failure names the folder, and the new file is in place.
TEST(AtomicFile, TheFolderIsSyncedOnceTheNewFileIsInPlace) {
  constexpr int kNoFilter = 77;
  struct Case {
    const char* name;
    bool create;
  } cases[] = {{"replace", false}, {"create", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    tmp.write("f", "old", 0640);
    const fs::path target = tmp / (c.create ? "g" : "f");
    const int status = vhtest::runInChild([&] {
      if (!vhtest::failSystemCallWhere(__NR_fsync, EIO, isFolder)) return kNoFilter;
      const UniqueFd folder(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const UniqueFd file(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
      if (::fsync(folder.get()) == 0 || errno != EIO || ::fsync(file.get()) != 0) return kNoFilter;
      const int before = vhtest::failedSystemCalls();
      try {
        if (c.create) {
          createFileAtomically(target, "new");
        } else {
          replaceFileAtomically(target, "new");
        }
      } catch (const AtomicReplaceError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return e.step == AtomicReplaceStep::Sync && e.error == EIO && vhtest::failedSystemCalls() == before + 1 &&
                       std::string(e.what()) ==
                           "fsync() has failed on the folder \"" + tmp.path().string() + "\": Input/output error"
                   ? 0
                   : 1;
      }
      return 2;
    });
    if (status == kNoFilter) GTEST_SKIP() << "no seccomp listener makes fsync() fail on folders here";
    EXPECT_EQ(status, 0) << "the folder was not synced after the rename (2: no failure)";
    EXPECT_EQ(vhtest::readFile(target), "new");
    EXPECT_EQ(namesIn(tmp.path()), c.create ? (std::vector<std::string>{"f", "g"}) : std::vector<std::string>{"f"});
  }
}

// The form used for files that belong to other components.
TEST(AtomicFileFollowingLinks, ReplacesTheLinkedFileAndKeepsTheLinks) {
  vhtest::TempDir dir;
  dir.write("real/target.ini", "old", 0640);
  fs::create_symlink("real/target.ini", dir / "first");  // relative, resolved beside the link
  fs::create_symlink(dir / "first", dir / "second");     // a chain
  fs::create_symlink("real/created.ini", dir / "dangling");
  replaceFileAtomically(dir / "second", "new");
  replaceFileAtomically(dir / "dangling", "made", {.newFileMode = 0644});
  EXPECT_TRUE(fs::is_symlink(dir / "second"));
  EXPECT_TRUE(fs::is_symlink(dir / "first"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(vhtest::readFile(dir / "real/target.ini"), "new");
  EXPECT_EQ(vhtest::fileMode(dir / "real/target.ini"), 0640);
  EXPECT_EQ(vhtest::readFile(dir / "real/created.ini"), "made");
  EXPECT_EQ(vhtest::fileMode(dir / "real/created.ini"), 0644);
  EXPECT_EQ(namesIn(dir / "real"), (std::vector<std::string>{"created.ini", "target.ini"}));

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_THROW(replaceFileAtomically(dir / "loop-a", "x"), std::runtime_error);
}

// A component's account that owns its folder, or any account in a sticky folder, can
// plant a link there: it is not followed, whoever owns the folder or however its mode
// lets others write, by the store's replace or a component file's.
TEST(AtomicFileFollowingLinks, ALinkInAFolderOthersCanWriteIsNotFollowed) {
  vhtest::TempDir dir;
  const fs::path secret = dir.write("secret", "root only", 0600);
  const AtomicReplaceOptions component{.keepOwner = true, .newFileMode = 0644}, store{.markedTemporary = true};
  struct Case {
    mode_t mode;
    uid_t owner;
    AtomicReplaceOptions options;
  } cases[] = {{01777, ::geteuid(), component}, {0775, ::geteuid(), component}, {0755, 65534, component},
               {01777, ::geteuid(), store},     {0775, ::geteuid(), store},     {0755, 65534, store}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode << std::dec << ", owner " << c.owner);
    const fs::path folder = dir / "module";
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::create_symlink(secret, folder / "qzr.ini");
    fs::create_symlink(dir / "missing", folder / "dangling.ini");
    ::chmod(folder.c_str(), c.mode);
    if (c.owner != ::geteuid() && ::chown(folder.c_str(), c.owner, c.owner) != 0) continue;  // not root
    if ((c.mode & S_ISVTX) != 0) {  // in a sticky folder, the planted links are the other account's
      if (::geteuid() != 0) continue;
      for (const char* name : {"qzr.ini", "dangling.ini"}) {
        ASSERT_EQ(::lchown((folder / name).c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
      }
    }
    for (const char* name : {"qzr.ini", "dangling.ini"}) {
      try {
        replaceFileAtomically(folder / name, "template", c.options);
        ADD_FAILURE() << "followed " << name << " in a folder of mode " << std::oct << c.mode;
      } catch (const AtomicReplaceError& e) {
        EXPECT_EQ(e.step, AtomicReplaceStep::Stat);
        EXPECT_EQ(std::string(e.what()),
                  "cannot follow the symbolic link " + (folder / name).string() + " in a folder others can write");
      }
      EXPECT_TRUE(fs::is_symlink(folder / name));
    }
    EXPECT_EQ(vhtest::readFile(secret), "root only");
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

TEST(AtomicFileKeepingOwner, AFileOfAnotherAccountStaysThatAccounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
  vhtest::TempDir dir;
  const fs::path file = dir.write("component.ini", "old", 0640);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
  replaceFileAtomically(file, "new", {.keepOwner = true});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  replaceFileAtomically(file, "mine");  // a folder only root writes: nobody else put it there
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A folder of another account's (a module folder of its component's account) whose
// entry on the way the account keeps changing while root replaces a file below it:
// flipped between absent and a link to a root-only folder, or exchanged with such a
// link. Root's file in that folder stays as it was and no temporary is left there.
TEST(AtomicFileRaces, AFolderChangedDuringReplacesNeverLeadsToARootOnlyFolder) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  struct Case {
    const char* name;
    bool exchange;  // else flipped between absent and the link
    AtomicReplaceOptions options;
  } cases[] = {
      {"flipped, component file", false, {.keepOwner = true, .newFileMode = 0644}},
      {"flipped, store", false, {.markedTemporary = true}},
      {"exchanged, component file", true, {.keepOwner = true, .newFileMode = 0644}},
      {"exchanged, store", true, {.markedTemporary = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const fs::path rootOnly = tmp / "rootonly";
    tmp.write("rootonly/qzr.ini", "root's\n", 0600);
    ::chmod(rootOnly.c_str(), 0700);
    const fs::path theirs = tmp / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
    // Started from this thread, the only one: see startAsOtherAccount.
    const pid_t racer = vhtest::startAsOtherAccount([&] {
      const fs::path base = theirs / "base", link = theirs / "link";
      if (c.exchange) {
        fs::create_directory(base);
        fs::create_symlink("../rootonly", link);
      }
      for (int i = 0; i < 20000; ++i) {
        if (c.exchange) {
          ::renameat2(AT_FDCWD, base.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        } else {
          ::symlink("../rootonly", base.c_str());
          ::unlink(base.c_str());
        }
      }
    });
    ASSERT_GT(racer, 0);
    int replaced = 0, status = 0;
    while (!vhtest::otherAccountEnded(racer, status)) {
      try {
        replaceFileAtomically(theirs / "base/qzr.ini", "template\n", c.options);
        ++replaced;
      } catch (const AtomicReplaceError&) {
      }
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vhtest::readFile(rootOnly / "qzr.ini"), "root's\n") << replaced << " replaced";
    EXPECT_EQ(vhtest::fileMode(rootOnly / "qzr.ini"), 0600);
    EXPECT_EQ(namesIn(rootOnly), std::vector<std::string>{"qzr.ini"});
  }
}

}  // namespace
}  // namespace velmora::agent

namespace velmora::agent {
namespace {

// Only the marked temporaries of the one target, as regular files of the effective
// user with no other name, count as leftovers of a killed replacement: every name an
// administrator could have given a copy stays.
TEST(AtomicFileLeftovers, RemovesOnlyTheTargetsOwnMarkedTemporaries) {
  vhtest::TempDir tmp;
  const fs::path target = tmp / "settings.quorind.enc";
  tmp.write("elsewhere", "outside");
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".settings.quorind.enc.vhtmp-AbC129", true},
      {".settings.quorind.enc.vhtmp-zzzzzz", true},
      {"settings.quorind.enc", false},         // the target itself
      {"settings.quorind.enc.lock", false},    // the store's lock file
      {"settings.quorind.enc.backup", false},  // an administrator's copies
      {"settings.quorind.enc.old123", false},
      {"settings.quorind.enc.AbC129", false},
      {".settings.quorind.enc.vhtmp-AbC12", false},
      {".settings.quorind.enc.vhtmp-AbC1234", false},
      {".settings.quorind.enc.vhtmp-Ab-123", false},  // not what mkstemp makes
      {"settings.quorind.enc.vhtmp-AbC123", false},
      {".settings.quorind.encXvhtmp-AbC123", false},
      {".settings.other.enc.vhtmp-AbC123", false},    // another store's
      {".settings.quorind.enc.vhtmp-Link01", false},  // a symbolic link
      {".settings.quorind.enc.vhtmp-Hard01", false},  // a second name of another file
      {".settings.quorind.enc.vhtmp-Fifo01", false},
      {".settings.quorind.enc.vhtmp-Dir001", false},
      {".settings.quorind.enc.vhtmp-Other1", false},  // another account's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = tmp / c.name;
    if (c.name.ends_with("Link01")) {
      fs::create_symlink(tmp / "elsewhere", at);
    } else if (c.name.ends_with("Hard01")) {
      fs::create_hard_link(tmp / "elsewhere", at);
    } else if (c.name.ends_with("Fifo01")) {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else if (c.name.ends_with("Dir001")) {
      fs::create_directory(at);
    } else {
      tmp.write(c.name, "x");
    }
  }
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown((tmp / ".settings.quorind.enc.vhtmp-Other1").c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(removeReplaceLeftovers(target), asRoot ? 2u : 3u);
  for (const Case& c : cases) {
    const bool removed = c.removed || (!asRoot && c.name.ends_with("Other1"));
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp / c.name)), !removed) << c.name;
  }
  EXPECT_EQ(vhtest::readFile(tmp / "elsewhere"), "outside");
  EXPECT_EQ(removeReplaceLeftovers(tmp / "missing/settings.quorind.enc"), 0u);
}

// A marked replacement's temporary has the form removeReplaceLeftovers removes, and
// the failure names it.
TEST(AtomicFileLeftovers, AMarkedTemporaryIsNamedAfterTheTargetBesideIt) {
  vhtest::TempDir tmp;
  const std::string missing = (tmp / "missing/settings.quorind.enc").string();
  try {
    replaceFileAtomically(missing, "x", {.markedTemporary = true});
    ADD_FAILURE() << "no failure";
  } catch (const AtomicReplaceError& e) {
    EXPECT_EQ(std::string(e.what()), "failed to create temporary file \"" + (tmp / "missing").string() +
                                         "/.settings.quorind.enc.vhtmp-XXXXXX\": No such file or directory");
  }
  replaceFileAtomically(tmp / "settings.quorind.enc", "new", {.markedTemporary = true});
  EXPECT_EQ(vhtest::readFile(tmp / "settings.quorind.enc"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora::agent
