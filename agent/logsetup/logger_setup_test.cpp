/*
 * Tests configureLogger by writing each configuration as JSON into a temporary folder and
 * configuring under the name "vhaur" with a separate install folder. The fixture first installs a
 * console logger as the startup logger, so "unchanged" is checked by pointer identity, and resets
 * the global logger afterwards. The parameterised cases check which logger ends up installed, its
 * level, path, rotation and file mode. Fixture tests then cover writing, appending, failed opens,
 * and a link planted by another account.
 */
#include "agent/logsetup/logger_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/config/config_impl.h"
#include "agent/log/logger.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

// What globalLogger should hold after configuring: the startup console logger, a FileLogger or a
// SysLogLogger.
enum class Installed { Unchanged, File, SysLog };

struct SetupCase {
  const char* name;
  const char* config;
  Installed installed;
  int level;               // of the logger installed afterwards
  const char* error = "";  // the exception's text, empty when none
  // Rotation values expected when the configuration sets none, or sets unusable ones.
  uint64_t rotateSize = 52428800;
  int32_t rotateCount = 3;
  const char* suffix = "";
  // Relative to the install folder.
  const char* logFile = "var/log/vhaur.log";
};

// gtest prints a case by its name instead of its raw bytes.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// Levels follow the words: error 0, warning 1, info 2, debug 3, trace 4, all 5. Designated
// initialisers set later fields while the rest keep their defaults. Fractional rotation values are
// expected to arrive truncated, so 2.9 gives 2.
const SetupCase kCases[] = {
    {"file_debug", R"({"log":{"type":"file","level":"debug"}})", Installed::File, 3},
    {"file_default_level", R"({"log":{"type":"file"}})", Installed::File, 1},
    {.name = "file_rotation",
     .config = R"({"log":{"type":"file","level":"info","rotateSize":104857600,"rotateCount":10}})",
     .installed = Installed::File,
     .level = 2,
     .rotateSize = 104857600,
     .rotateCount = 10},
    {"file_rotation_zero_keeps_defaults", R"({"log":{"type":"file","rotateSize":0,"rotateCount":0}})", Installed::File,
     1},
    {"file_rotation_negative_keeps_defaults", R"({"log":{"type":"file","rotateSize":-1,"rotateCount":-4}})",
     Installed::File, 1},
    {.name = "file_rotation_count_low_32_bits",
     .config = R"({"log":{"type":"file","rotateCount":4294967299}})",
     .installed = Installed::File,
     .level = 1,
     .rotateSize = 52428800,
     .rotateCount = 3},
    {.name = "file_rotation_size_truncated",
     .config = R"({"log":{"type":"file","rotateSize":1048576.7,"rotateCount":2.9}})",
     .installed = Installed::File,
     .level = 1,
     .rotateSize = 1048576,
     .rotateCount = 2},
    {"file_rotation_keys_of_other_types", R"({"log":{"type":"file","rotateSize":"big","rotateCount":true}})",
     Installed::File, 1},
    {"file_level_not_a_string", R"({"log":{"type":"file","level":3}})", Installed::File, 1},
    {.name = "file_with_suffix",
     .config = R"({"log":{"type":"file","level":"trace"}})",
     .installed = Installed::File,
     .level = 4,
     .suffix = "-x",
     .logFile = "var/log/vhaur-x.log"},
    {"file_unknown_level_keeps_new_logger_at_1", R"({"log":{"type":"file","level":"warn"}})", Installed::File, 1,
     "unknown log level: warn"},
    {"file_level_words_are_case_sensitive", R"({"log":{"type":"file","level":"Debug"}})", Installed::File, 1,
     "unknown log level: Debug"},
    {"syslog", R"({"log":{"type":"syslog","level":"error"}})", Installed::SysLog, 0},
    {"console_all", R"({"log":{"type":"console","level":"all"}})", Installed::Unchanged, 5},
    {"console_default_level", R"({"log":{"type":"console"}})", Installed::Unchanged, 1},
    {"console_unknown_level", R"({"log":{"type":"console","level":"verbose"}})", Installed::Unchanged, 1,
     "unknown log level: verbose"},
    {"type_capitalised", R"({"log":{"type":"File","level":"debug"}})", Installed::Unchanged, 1,
     "unknown logger type \"File\""},
    {"type_missing", R"({"log":{"level":"debug"}})", Installed::Unchanged, 1,
     "failed to read the log type from the configuration file"},
    {"type_not_a_string", R"({"log":{"type":1}})", Installed::Unchanged, 1,
     "failed to read the log type from the configuration file"},
};

class LoggerSetup : public testing::Test {
 protected:
  void SetUp() override {
    auto console = std::make_unique<ConsoleLogger>("daemon");
    // The raw pointer is taken before ownership moves into globalLogger.
    startup_ = console.get();
    globalLogger.install(std::move(console));
  }
  void TearDown() override { globalLogger.reset(); }

  // Returns the exception's text, or an empty string when configuring succeeded.
  std::string configure(const std::string& text, const std::string& suffix = "") {
    const ConfigImpl config(dir_.write("quorind.json", text).string());
    try {
      configureLogger(config, "vhaur", suffix, install_);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  vhtest::TempDir dir_;
  // Built from dir_, which works because dir_ is declared first and members initialise in
  // declaration order.
  fs::path install_ = dir_ / "install";
  Logger* startup_ = nullptr;
};

class ConfigureLogger : public LoggerSetup, public testing::WithParamInterface<SetupCase> {};

TEST_P(ConfigureLogger, InstallsTheConfiguredLogger) {
  const SetupCase& c = GetParam();
  EXPECT_EQ(configure(c.config, c.suffix), c.error);
  Logger* logger = globalLogger.get();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->level, c.level);
  switch (c.installed) {
    case Installed::Unchanged:
      EXPECT_EQ(logger, startup_);
      // A kept logger also means no log folder was created.
      EXPECT_FALSE(fs::exists(install_ / "var/log"));
      break;
    case Installed::SysLog:
      ASSERT_NE(dynamic_cast<SysLogLogger*>(logger), nullptr);
      EXPECT_EQ(logger->ident, "vhaur");
      break;
    case Installed::File: {
      auto* file = dynamic_cast<FileLogger*>(logger);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->ident, "vhaur");
      EXPECT_EQ(file->path, install_ / c.logFile);
      EXPECT_EQ(file->rotateSize, c.rotateSize);
      EXPECT_EQ(file->rotateCount, c.rotateCount);
      // The log file is new in every case here, so it has the logger's creation mode.
      EXPECT_EQ(vhtest::fileMode(install_ / c.logFile), 0600u);
      break;
    }
  }
}

// Each instantiated test is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigureLogger, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerSetup, FileLoggerWritesUnderTheName) {
  ASSERT_EQ(configure(R"({"log":{"type":"file","level":"info"}})"), "");
  globalLogger->log(LOG_LEVEL_INFO, "MAIN: hello");
  globalLogger->log(LOG_LEVEL_DEBUG, "MAIN: dropped");
  const std::string text = vhtest::readFile(install_ / "var/log/vhaur.log");
  EXPECT_NE(text.find(" vhaur["), std::string::npos) << text;
  EXPECT_NE(text.find("]: info: MAIN: hello\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(LoggerSetup, AnExistingLogFileIsAppendedTo) {
  // A pre-existing file keeps its 0640 mode and earlier lines.
  dir_.write("install/var/log/vhaur.log", "earlier line\n", 0640);
  ASSERT_EQ(configure(R"({"log":{"type":"file"}})"), "");
  globalLogger->log(LOG_LEVEL_ERROR, "MAIN: later");
  EXPECT_TRUE(vhtest::readFile(install_ / "var/log/vhaur.log").starts_with("earlier line\n"));
  EXPECT_EQ(vhtest::fileMode(install_ / "var/log/vhaur.log"), 0640u);
}

TEST_F(LoggerSetup, FailuresToOpenTheFileLeaveTheLoggerInPlace) {
  // The logger cannot open a directory and throws before installation, so the startup logger
  // stays. A plain file at var then makes folder creation fail with a filesystem_error, again
  // before installation.
  fs::create_directories(install_ / "var/log/vhaur.log");  // a directory where the file should be
  EXPECT_EQ(configure(R"({"log":{"type":"file"}})"),
            "failed to open log file '" + (install_ / "var/log/vhaur.log").string() + "'");
  EXPECT_EQ(globalLogger.get(), startup_);
  fs::remove_all(install_ / "var");
  dir_.write("install/var", "a file where the log directory should be");
  const ConfigImpl config(dir_.write("quorind.json", R"({"log":{"type":"file"}})").string());
  EXPECT_THROW(configureLogger(config, "vhaur", "", install_), fs::filesystem_error);
  EXPECT_EQ(globalLogger.get(), startup_);
}

TEST(LogLevelFromWord, MapsTheSixWords) {
  struct Case {
    const char* word;
    std::optional<int> level;
  } cases[] = {
      {"all", 5},   {"trace", 4},           {"debug", 3},          {"info", 2},        {"warning", 1},
      {"error", 0}, {"warn", std::nullopt}, {"ALL", std::nullopt}, {"", std::nullopt}, {"error ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(logLevelFromWord(c.word), c.level) << c.word;
}

// An installation folder another account can write: the link it plants in place of var
// makes no log folder where it leads, and the logger in place stays.
TEST_F(LoggerSetup, TheLogFolderIsNotMadeThroughAPlantedLink) {
  // Acting as another account requires root.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  // The outer folder is opened to others, rootonly stays owner-only, and install is writable by
  // all, so the other account can place var as a link into rootonly.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  fs::create_directories(dir_ / "rootonly");
  ASSERT_EQ(::chmod((dir_ / "rootonly").c_str(), 0700), 0);
  fs::create_directories(install_);
  ASSERT_EQ(::chmod(install_.c_str(), 0777), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink("../rootonly", install_ / "var"); }), 0);
  const std::string error = configure(R"({"log":{"type":"file"}})");
  // The walk does not follow the link and reports ELOOP, whose standard text is checked, and
  // nothing is made inside rootonly.
  EXPECT_NE(error.find("Too many levels of symbolic links"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir_ / "rootonly/log")) << "made through the account's link";
  EXPECT_EQ(globalLogger.get(), startup_);
}

}  // namespace
}  // namespace velmora::agent
