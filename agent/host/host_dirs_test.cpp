/*
 * Tests that overrideHostDirFromEnv leaves the directory alone when the variable is unset, makes
 * set values canonical, and rejects a file, a missing path and the empty string with the
 * not-a-directory message.
 */
#include "agent/host/host_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// A variable of the test's own, so the real host-directory variables stay untouched.
constexpr const char* kVariable = "VH_TEST_HOST_DIR";

TEST(OverrideHostDirFromEnv, ReplacesWithTheCanonicalDirectory) {
  vhtest::TempDir tmp;
  fs::create_directories(tmp / "host");
  fs::create_symlink(tmp / "host", tmp / "link");
  tmp.write("file", "");
  struct Case {
    std::optional<std::string> value;
    std::string expected;
    std::string error;
  } cases[] = {
      {std::nullopt, "/proc", ""},
      {(tmp / "host").string() + "/", (tmp / "host").string(), ""},
      {(tmp / "link").string(), (tmp / "host").string(), ""},
      {"/", "/", ""},
      {(tmp / "file").string(), "", std::string(kVariable) + " not a directory: " + (tmp / "file").string()},
      {"/nonexistent/x", "", std::string(kVariable) + " not a directory: /nonexistent/x"},
      {"", "", std::string(kVariable) + " not a directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    if (c.value)
      setenv(kVariable, c.value->c_str(), 1);
    else
      unsetenv(kVariable);
    // Reset for each case so the unset case shows the directory unchanged.
    fs::path dir = "/proc";
    if (c.error.empty()) {
      overrideHostDirFromEnv(kVariable, dir);
      EXPECT_EQ(dir, c.expected);
    } else {
      try {
        overrideHostDirFromEnv(kVariable, dir);
        ADD_FAILURE() << "no error for " << *c.value;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
  // Cleared so later tests do not see the last value.
  unsetenv(kVariable);
}

}  // namespace
}  // namespace velmora::agent
