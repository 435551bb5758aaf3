/*
 * Exercises replaceFileAtomically and removeReplaceLeftovers against real files in a fresh
 * vhtest::TempDir, checking content, mode, owner, the exact failure text or the step and error
 * number, and that the folder holds only the expected names afterwards, so no temporary was left.
 * Failures are forced by a directory in the target's place, a missing folder, a file that sits
 * where a folder should be, a file-size limit, and a filter that makes fsync() fail in a forked
 * child. Link-following tests cover chains, dangling links, loops and links in folders others can
 * write. The leftover tests check exactly which marked temporaries are deleted.
 */
#include "agent/host/atomic_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <iterator>
#include <stdexcept>

#include "testing/patterns.h"
#include "testing/system_call_fault.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// Each test gets its own TempDir; names() and failure() both work on that one folder.
class AtomicFile : public testing::Test {
 protected:
  // Every file in the directory, by name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) out.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with an expected vector.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Returns the exception text, or "(no failure)", so a replacement that wrongly succeeds shows up
  // as a mismatch in EXPECT_EQ rather than as an uncaught result.
  std::string failure(const fs::path& path, const AtomicReplaceOptions& options = {}) {
    try {
      replaceFileAtomically(path, "new content", options);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no failure)";
  }
  vhtest::TempDir tmp_;
};

// The target does not exist, so the file is created with the default mode; the single name left
// shows the temporary was renamed into place, not copied.
TEST_F(AtomicFile, NewFileGetsMode0600) {
  replaceFileAtomically(tmp_ / "f", "content");
  EXPECT_EQ(vhtest::readFile(tmp_ / "f"), "content");
  EXPECT_EQ(vhtest::fileMode(tmp_ / "f"), 0600);
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
}

TEST_F(AtomicFile, ReplacementKeepsTheOldModeUnlessAskedNotTo) {
  struct Case {
    mode_t old;
    bool keepMode;
    mode_t result;
  } cases[] = {{0644, true, 0644}, {0640, true, 0640}, {0400, true, 0400}, {0644, false, 0600}};
  for (const Case& c : cases) {
    tmp_.write("f", "old", c.old);
    replaceFileAtomically(tmp_ / "f", "new", {.keepMode = c.keepMode});
    EXPECT_EQ(vhtest::readFile(tmp_ / "f"), "new");
    EXPECT_EQ(vhtest::fileMode(tmp_ / "f"), c.result) << std::oct << c.old;
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
}

TEST_F(AtomicFile, RenameFailureRemovesTheTemporaryFile) {
  tmp_.write("target/inside", "x");  // a non-empty directory cannot be replaced by a file
  const std::string error = failure(tmp_ / "target");
  // The temporary's name is the target's path plus "." and six characters chosen by mkostemp, so
  // only the prefix and the suffix of the message are checked.
  EXPECT_TRUE(error.starts_with("failed to rename \"" + (tmp_ / "target").string() + ".")) << error;
  EXPECT_TRUE(error.ends_with("\" to " + (tmp_ / "target").string() + ": Is a directory")) << error;
  // With quoteTarget the target appears in double quotes in the rename message. The temporary's
  // name is quoted either way.
  EXPECT_TRUE(failure(tmp_ / "target", {.quoteTarget = true})
                  .ends_with("\" to \"" + (tmp_ / "target").string() + "\": Is a directory"));
  // After each failed rename the TemporaryFile destructor unlinked the temporary, and the
  // directory's content is untouched.
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
  EXPECT_EQ(vhtest::readFile(tmp_ / "target/inside"), "x");
}

TEST_F(AtomicFile, FailuresBeforeWritingNameTheStep) {
  tmp_.write("plain", "old");
  const std::string missing = (tmp_ / "missing/f").string();
  const std::string underFile = (tmp_ / "plain/f").string();
  // The walk reports ENOENT for the missing folder, which replaceFileAtomically leaves to the
  // create step. The message shows the template with its X's because it is copied before mkostemp
  // overwrites them.
  EXPECT_EQ(failure(missing), "failed to create temporary file \"" + missing + ".XXXXXX\": No such file or directory");
  // Walking through a regular file fails with ENOTDIR, and that is reported as the stat step.
  EXPECT_EQ(failure(underFile), "stat() has failed on " + underFile + ": Not a directory");
  EXPECT_EQ(failure(underFile, {.quoteTarget = true}), "stat() has failed on \"" + underFile + "\": Not a directory");
  EXPECT_EQ(names(), std::vector<std::string>{"plain"});
  EXPECT_EQ(vhtest::readFile(tmp_ / "plain"), "old");
}

// A short write, forced by a file-size limit; run in a child process.
bool shortWriteFailsCleanly(const fs::path& dir) {
  // With SIGXFSZ ignored, going past the limit makes write() fail with EFBIG instead of killing
  // the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  getrlimit(RLIMIT_FSIZE, &unlimited);
  // The soft limit is 4 bytes and the hard limit is kept, so the old limit can be restored. Four
  // of the 11 bytes of "new content" are written, then the next write fails.
  const rlimit limit{4, unlimited.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string error = "(no failure)";
  try {
    replaceFileAtomically(dir / "f", "new content");
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &unlimited);  // the death test's own record of standard error is a file too
  std::fprintf(stderr, "%s\n", error.c_str());
  // The write message carries no error text: it ends with the six random characters and the
  // closing quote, seven characters taken from the message itself. The old file must still read
  // "old" with mode 0640, and it must be the only entry.
  return error ==
             "failed to write to temporary file \"" + (dir / "f").string() + "." + error.substr(error.size() - 7) &&
         vhtest::readFile(dir / "f") == "old" && vhtest::fileMode(dir / "f") == 0640 &&
         std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 1;
}

TEST_F(AtomicFile, WriteFailureLeavesTheOldFileAndNoTemporary) {
  tmp_.write("f", "old", 0640);
  // EXPECT_EXIT runs this in a child process, so the size limit and the signal setting never reach
  // the test process. The child's standard error must contain the message.
  EXPECT_EXIT(std::exit(shortWriteFailsCleanly(tmp_.path()) ? 0 : 1), testing::ExitedWithCode(0),
              "failed to write to temporary file");
}

// Makes every fsync() of this process fail with EIO; false where no filter can be
// installed or the kernel does not see our system calls (an emulator).
bool failEverySync() { return vhtest::failSystemCall(__NR_fsync, EIO) && ::fsync(STDERR_FILENO) != 0 && errno == EIO; }

// The sync of the temporary file fails (in a child process, where a filter makes
// fsync() fail): the failure names the step, the old file stays as it was and the
// temporary file is gone. A replacement that skipped the sync would rename first.
TEST_F(AtomicFile, SyncFailureLeavesTheOldFileAndNoTemporary) {
  // A distinct exit code lets the parent tell "no filter could be installed" from a wrong failure,
  // and skip instead of failing.
  constexpr int kNoFilter = 77;
  tmp_.write("f", "old", 0640);
  // The filter is installed in a forked child only, because it cannot be removed once set. The
  // child leaves with _exit, so the test framework's teardown does not run twice.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!failEverySync()) ::_exit(kNoFilter);
    int status = 1;
    try {
      replaceFileAtomically(tmp_ / "f", "new content");
      std::fprintf(stderr, "no failure\n");
    } catch (const AtomicReplaceError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      // The temporary's fsync is the first one a replacement makes, and its message names no file.
      // Any other step, error or text leaves the status at 1.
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
  EXPECT_EQ(vhtest::readFile(tmp_ / "f"), "old");
  EXPECT_EQ(vhtest::fileMode(tmp_ / "f"), 0640);
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
}

// The quoted-target form used for configuration files.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses the quoted form; a success returns "no failure", which never equals an expected message.
std::string failureOf(const fs::path& target, std::string_view content) {
  try {
    replaceFileAtomically(target, content, {.quoteTarget = true});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no failure";
}

TEST(AtomicFileQuoted, ReplacesTheContentAndLeavesNoTemporary) {
  vhtest::TempDir dir;
  dir.write("target.json", "old content that is longer");
  // The shorter content leaves nothing of the longer old text behind, since a new file takes the
  // old one's place.
  replaceFileAtomically(dir / "target.json", "new");
  EXPECT_EQ(vhtest::readFile(dir / "target.json"), "new");
  // Empty content makes the write loop do nothing, which still yields an empty, synced file.
  replaceFileAtomically(dir / "fresh.json", "");
  EXPECT_EQ(vhtest::readFile(dir / "fresh.json"), "");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fresh.json", "target.json"}));
}

TEST(AtomicFileQuoted, CarriesTheOldModeOverOrCreates0600) {
  struct Case {
    mode_t existing;
    mode_t umaskValue;
    mode_t expected;
  } cases[] = {{0644, 022, 0644}, {0751, 077, 0751}, {0400, 0, 0400}, {0, 0, 0600}, {0, 0277, 0600}, {0, 022, 0600}};
  for (const Case& c : cases) {
    vhtest::TempDir dir;
    if (c.existing != 0) dir.write("f", "x", c.existing);
    // The umask is process-wide, so it is restored after each case before anything else creates
    // files.
    const mode_t old = umask(c.umaskValue);
    replaceFileAtomically(dir / "f", "y", {.quoteTarget = true});
    umask(old);
    EXPECT_EQ(vhtest::fileMode(dir / "f"), c.expected) << std::oct << c.existing << " " << c.umaskValue;
  }
}

TEST(AtomicFileQuoted, NamesTheFailedStep) {
  vhtest::TempDir dir;
  dir.write("plain", "x");
  const std::string base = dir.path().string();
  EXPECT_EQ(failureOf(dir / "plain/child", "y"), "stat() has failed on \"" + base + "/plain/child\": Not a directory");
  EXPECT_EQ(failureOf(dir / "missing/f.json", "y"),
            "failed to create temporary file \"" + base + "/missing/f.json.XXXXXX\": No such file or directory");
  fs::create_directory(dir / "occupied");
  dir.write("occupied/inside", "kept");
  const std::string renameFailure = failureOf(dir / "occupied", "y");
  EXPECT_TRUE(
      vhtest::matchesWhole(renameFailure, "failed to rename \"" + base + "/occupied\\.[A-Za-z0-9]{6}\" to \"" + base +
                                              "/occupied\": Is a directory"))
      << renameFailure;
  EXPECT_EQ(vhtest::readFile(dir / "occupied/inside"), "kept");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"occupied", "plain"}));
}

// A file-size limit makes the write of the temporary file fail part-way.
TEST(AtomicFileQuoted, AFailedWriteRemovesTheTemporaryAndKeepsTheOldFile) {
  vhtest::TempDir dir;
  dir.write("f", "old");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // A 16-byte soft limit against 4096 bytes of content makes the write stop part-way. The limit
  // and the handler are restored before the checks, so the rest of the process is not limited.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string failure = failureOf(dir / "f", std::string(4096, 'z'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  // The write message ends at the closing quote: the error number is carried, but its text is not
  // appended.
  EXPECT_TRUE(vhtest::matchesWhole(
      failure, "failed to write to temporary file \"" + dir.path().string() + "/f\\.[A-Za-z0-9]{6}\""))
      << failure;
  EXPECT_EQ(vhtest::readFile(dir / "f"), "old");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
}

// Callers that word their own messages learn the step and the error number.
TEST(AtomicFileErrors, CarryTheStepAndTheErrorNumber) {
  vhtest::TempDir dir;
  dir.write("plain", "x");
  dir.write("occupied/inside", "kept");
  struct Case {
    fs::path target;
    AtomicReplaceStep step;
    int error;
  } cases[] = {
      {dir / "plain/child", AtomicReplaceStep::Stat, ENOTDIR},
      {dir / "missing/f", AtomicReplaceStep::Create, ENOENT},
      {dir / "occupied", AtomicReplaceStep::Rename, EISDIR},
  };
  for (const Case& c : cases) {
    try {
      replaceFileAtomically(c.target, "y");
      ADD_FAILURE() << c.target << ": no failure";
    } catch (const AtomicReplaceError& e) {
      EXPECT_EQ(e.step, c.step) << c.target;
      EXPECT_EQ(e.error, c.error) << c.target;
    }
  }
}

// The form used for files that belong to other components.
TEST(AtomicFileFollowingLinks, ReplacesTheLinkedFileAndKeepsTheLinks) {
  vhtest::TempDir dir;
  dir.write("real/target.ini", "old", 0640);
  fs::create_symlink("real/target.ini", dir / "first");  // relative, resolved beside the link
  fs::create_symlink(dir / "first", dir / "second");     // a chain
  fs::create_symlink("real/created.ini", dir / "dangling");
  // The walk goes from second through first to real/target.ini; the links stay and the file keeps
  // its 0640 because keepMode defaults to true.
  replaceFileAtomically(dir / "second", "new", {.followLinks = true});
  // The dangling link's target is missing, so it is created with the requested newFileMode.
  replaceFileAtomically(dir / "dangling", "made", {.followLinks = true, .newFileMode = 0644});
  EXPECT_TRUE(fs::is_symlink(dir / "second"));
  EXPECT_TRUE(fs::is_symlink(dir / "first"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(vhtest::readFile(dir / "real/target.ini"), "new");
  EXPECT_EQ(vhtest::fileMode(dir / "real/target.ini"), 0640);
  EXPECT_EQ(vhtest::readFile(dir / "real/created.ini"), "made");
  EXPECT_EQ(vhtest::fileMode(dir / "real/created.ini"), 0644);
  // The temporaries were made beside the resolved file, in real, and none remain there.
  EXPECT_EQ(namesIn(dir / "real"), (std::vector<std::string>{"created.ini", "target.ini"}));

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  // Two links naming each other never reach a file, so the bounded hop loop gives up with ELOOP.
  EXPECT_THROW(replaceFileAtomically(dir / "loop-a", "x", {.followLinks = true}), std::runtime_error);
}

// A component's account that owns its folder can plant a link there: it is not followed,
// whoever owns the folder or however its mode lets others write.
TEST(AtomicFileFollowingLinks, ALinkInAFolderOthersCanWriteIsNotFollowed) {
  vhtest::TempDir dir;
  const fs::path secret = dir.write("secret", "root only", 0600);
  struct Case {
    mode_t mode;
    uid_t owner;
  } cases[] = {{01777, ::geteuid()}, {0775, ::geteuid()}, {0755, 65534}};
  for (const Case& c : cases) {
    const fs::path folder = dir / "module";
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::create_symlink(secret, folder / "qzr.ini");
    fs::create_symlink(dir / "missing", folder / "dangling.ini");
    ::chmod(folder.c_str(), c.mode);
    // Giving the folder to another account needs root; otherwise that case is skipped.
    if (c.owner != ::geteuid() && ::chown(folder.c_str(), c.owner, c.owner) != 0) continue;  // not root
    // A link to an existing file and a dangling link are both refused before anything is created
    // or written.
    for (const char* name : {"qzr.ini", "dangling.ini"}) {
      try {
        replaceFileAtomically(folder / name, "template", {.keepOwner = true, .followLinks = true});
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
  // The file goes to an account and group other than root's, so keepOwner has something to carry
  // over.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
  replaceFileAtomically(file, "new", {.keepOwner = true});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  // fchown comes before fchmod, so any mode bits cleared by the change of owner are set again
  // afterwards.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The test runs as root, so without keepOwner the new file belongs to root.
  replaceFileAtomically(file, "mine");  // without the option the writer owns it
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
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
  // A leftover must have a leading dot, the exact target name, ".vhtmp-" and exactly six letters
  // or digits. It must also be a regular file of the effective user with one link: the link, the
  // hard link to "elsewhere", the FIFO and the directory all fail that check.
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
    // Only root can give the file to another account. Otherwise Other1 still belongs to the
    // effective user and is removed too, which gives 3 instead of 2.
    ASSERT_EQ(::chown((tmp / ".settings.quorind.enc.vhtmp-Other1").c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(removeReplaceLeftovers(target), asRoot ? 2u : 3u);
  for (const Case& c : cases) {
    const bool removed = c.removed || (!asRoot && c.name.ends_with("Other1"));
    // symlink_status looks at the entry itself, so a kept symbolic link counts as present,
    // whatever it points to.
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp / c.name)), !removed) << c.name;
  }
  // Neither the symbolic link nor the second hard name led the cleanup to touch the file they
  // share.
  EXPECT_EQ(vhtest::readFile(tmp / "elsewhere"), "outside");
  // A folder that cannot be opened yields 0 and no exception.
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
    // The marked template sits in the target's folder: a dot, the target's name, ".vhtmp-" and six
    // X's that mkostemp never filled.
    EXPECT_EQ(std::string(e.what()), "failed to create temporary file \"" + (tmp / "missing").string() +
                                         "/.settings.quorind.enc.vhtmp-XXXXXX\": No such file or directory");
  }
  replaceFileAtomically(tmp / "settings.quorind.enc", "new", {.markedTemporary = true});
  EXPECT_EQ(vhtest::readFile(tmp / "settings.quorind.enc"), "new");
  // The successful marked replacement leaves only the target, so its temporary was renamed into
  // place.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora::agent
