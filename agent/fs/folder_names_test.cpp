// Listing a held folder as a stream.
#include "agent/fs/folder_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/fs/unique_fd.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sortedNames(int folderFd, int& error) {
  std::vector<std::string> names;
  FolderNames listing(folderFd);
  for (std::string name; listing.next(name);) names.push_back(name);
  error = listing.error();
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry once, "." and ".." never, links and folders as names; a listing never
// moves the folder descriptor's own position, so the same descriptor lists whole again,
// also an O_PATH one.
TEST(FolderNames, ListsEveryNameOnceWhereverTheFolderDescriptorStands) {
  vhtest::TempDir dir;
  dir.write("f/a", "1");
  dir.write("f/.hidden", "2");
  fs::create_directory(dir / "f/sub");
  fs::create_symlink("/nowhere", dir / "f/link");
  const std::vector<std::string> all = {".hidden", "a", "link", "sub"};
  for (const int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
    SCOPED_TRACE(flags);
    const UniqueFd folder(::open((dir / "f").c_str(), flags | O_CLOEXEC));
    ASSERT_TRUE(folder);
    int error = -1;
    EXPECT_EQ(sortedNames(folder.get(), error), all);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sortedNames(folder.get(), error), all) << "a second listing of the same descriptor";
    EXPECT_EQ(error, 0);
  }
  std::vector<std::string> names;
  const UniqueFd folder(::open((dir / "f").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(listFolderNames(folder.get(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, all);
}

// What cannot be listed gives no name and says why.
TEST(FolderNames, WhatCannotBeListedSaysWhy) {
  vhtest::TempDir dir;
  dir.write("file", "x");
  const UniqueFd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  struct Case {
    const char* name;
    int fd;
    int error;
  } cases[] = {{"a regular file", file.get(), ENOTDIR}, {"no descriptor", -1, EBADF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    EXPECT_TRUE(sortedNames(c.fd, error).empty());
    EXPECT_EQ(error, c.error);
    std::vector<std::string> names;
    EXPECT_FALSE(listFolderNames(c.fd, names));
    EXPECT_EQ(errno, c.error);
  }
}

}  // namespace
}  // namespace velmora::agent
