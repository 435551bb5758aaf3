/*
 * Exercises readStateFile on a file inside a fresh temporary directory that each test gets from
 * the fixture. The tests cover four behaviours: the file is created once with mode 0600, an
 * existing file gives its first 32 bytes or fails, forked processes racing to create it all read
 * the same winner, and nothing is made when the parent directory is missing. A passing call fills
 * bytes_ with the key.
 */
#include "agent/settings/store/internal/state_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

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

// The first call finds no file and makes it; the second must read that file back, not make a new
// one.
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
    // Each case overwrites the file first, and bytes_ is zeroed so that bytes left by the previous
    // case cannot pass the check.
    tmp_.write(".state", c.content, 0600);
    bytes_.fill(0);
    EXPECT_EQ(readStateFile(bytes_, file()), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(bytes_.begin(), bytes_.end()), std::string(32, 'k')) << c.name;
    }
    // A failed read leaves the file as it was, and a longer one keeps its tail: existing files are
    // only read.
    EXPECT_EQ(vhtest::readFile(file()), c.content) << c.name << ": never rewritten";
  }
}

// Processes that find no file all make one at once: one of them wins, and every one
// reads the winner's bytes, never the fresh bytes it made itself and lost with.
TEST_F(StateFile, ProcessesThatCreateItAtOnceAllReadTheOneThatWasMade) {
  constexpr int kProcesses = 8;
  int go[2], results[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char start = 0;
      // read returns 0 only once every write end of go is closed: the child's own copy closes just
      // above, the parent's at the signal below.
      if (::read(go[0], &start, 1) != 0) ::_exit(2);  // end of file: the start
      std::array<unsigned char, kStateKeySize> read{};
      if (!readStateFile(read, file())) ::_exit(1);
      ::_exit(::write(results[1], read.data(), read.size()) == static_cast<ssize_t>(read.size()) ? 0 : 3);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(go[1]);  // every child starts at once
  std::string all;
  char buffer[256];
  // The loop ends when the last child exits, since each child's results[1] closes at _exit and the
  // parent closed its own.
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  ::close(results[0]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string made = vhtest::readFile(file());
  ASSERT_EQ(made.size(), kStateKeySize);
  ASSERT_EQ(all.size(), kProcesses * kStateKeySize);
  // Each 32-byte write fits in PIPE_BUF, so it lands in the pipe whole. Every slice is then one
  // child's key, whatever the order the children finished.
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(all.substr(i * kStateKeySize, kStateKeySize), made) << i;
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator{}), 1);
}

TEST_F(StateFile, FailsWhenItCannotBeCreated) {
  // Creating fails because the directory is missing, and opening again finds nothing, so false
  // comes back.
  EXPECT_FALSE(readStateFile(bytes_, tmp_ / "missing/dir/.state"));
  // The reader never creates the directories on the path.
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

}  // namespace
}  // namespace velmora::agent
