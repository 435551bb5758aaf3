/*
 * Tests ConfigImpl::save against a temporary directory: the exact text written, that no temporary
 * file stays behind, and the file mode kept or given. It also checks that failures from invalid
 * UTF-8, an unreplaceable target or a subtree leave both the file and the modified flag as they
 * were.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/config/config_impl.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class ConfigSave : public testing::Test {
 protected:
  vhtest::TempDir dir_;
  fs::path path_ = dir_ / "quorind.json";
  vhtest::LogCapture log_;
};

TEST_F(ConfigSave, WritesSortedMembersIndentedByFourWithoutFinalNewline) {
  // The trailing word after the JSON value is ignored on load and absent from the saved text.
  dir_.write("quorind.json", R"({"z": 1, "log": {"type": "file", "level": "debug"}, "modules": []} trailing)");
  ConfigImpl config(path_.string());
  config.addNewModule("edr");
  config.save();
  // Members come out sorted by key, indented by four spaces, with no newline after the closing
  // brace.
  EXPECT_EQ(vhtest::readFile(path_),
            "{\n    \"log\": {\n        \"level\": \"debug\",\n        \"type\": \"file\"\n    },\n"
            "    \"modules\": [\n        {\n            \"name\": \"edr\"\n        }\n    ],\n    \"z\": 1\n}");
  EXPECT_FALSE(config.isModified());
  EXPECT_EQ(entriesIn(dir_.path()), 1u);  // no temporary file stays behind
  ASSERT_EQ(log_.entries().size(), 1u);
  EXPECT_EQ(log_.entries()[0],
            (vhtest::LogCapture::Entry{LOG_LEVEL_DEBUG, "saved the configuration into \"" + path_.string() + "\""}));
  EXPECT_EQ(ConfigImpl(path_.string()).dump(), config.dump());
}

TEST_F(ConfigSave, KeepsTheModeOfAnExistingFileAndCreatesNewOnes0600) {
  struct Case {
    bool exists;
    mode_t mode;
    mode_t umaskValue;
    mode_t expected;
  } cases[] = {
      {true, 0644, 022, 0644}, {true, 0640, 077, 0640}, {true, 0600, 0, 0600},
      {false, 0, 0, 0600},     {false, 0, 0277, 0600},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh 0644 file so an earlier case's mode does not carry over.
    dir_.write("quorind.json", "{}", 0644);
    ConfigImpl config(path_.string());
    if (c.exists)
      fs::permissions(path_, static_cast<fs::perms>(c.mode));
    else
      fs::remove(path_);
    config.set("/a", 1);
    // The umask is set only around save to show that a new file's 0600 does not depend on it, even
    // with 0277.
    const mode_t old = umask(c.umaskValue);
    config.save();
    umask(old);
    EXPECT_EQ(vhtest::fileMode(path_), c.expected) << c.exists << " " << c.mode;
  }
}

TEST_F(ConfigSave, InvalidUtf8FailsBeforeAnyFileIsWritten) {
  dir_.write("quorind.json", R"({"a":1})");
  ConfigImpl config(path_.string());
  // A string that is not valid UTF-8 makes dump throw before any file is made.
  config.set("/bad", std::string("\xc3("));
  EXPECT_THROW(config.save(), nlohmann::json::type_error);
  EXPECT_TRUE(config.isModified());
  EXPECT_EQ(vhtest::readFile(path_), R"({"a":1})");
  EXPECT_EQ(entriesIn(dir_.path()), 1u);
}

TEST_F(ConfigSave, AFailedReplaceKeepsTheChangesUnsaved) {
  ConfigImpl config(dir_.write("quorind.json", "{}").string());
  fs::remove(path_);
  fs::create_directory(path_);  // rename cannot replace a directory by a file
  config.set("/a", 1);
  EXPECT_THROW(config.save(), std::runtime_error);
  EXPECT_TRUE(config.isModified());
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(entriesIn(dir_.path()), 1u);
}

TEST_F(ConfigSave, ASubtreeIsNotSavedOverItsFile) {
  dir_.write("quorind.json", R"({"modules":[{"name":"edr"}]})");
  ConfigImpl config(path_.string());
  const auto modules = config.subtree("/modules");
  ASSERT_TRUE(modules);
  // "-" appends a new element to the subtree's copy of the array; the save that follows must throw
  // and leave the file as it was loaded.
  modules->set("/-/name", "av");
  EXPECT_THROW(modules->save(), std::runtime_error);
  EXPECT_EQ(vhtest::readFile(path_), R"({"modules":[{"name":"edr"}]})");
}

}  // namespace
}  // namespace velmora::agent
