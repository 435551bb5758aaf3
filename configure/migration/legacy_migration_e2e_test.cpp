// vhconfigure --stelk-migrate run as a child process with stand-ins of the migration
// library: one that records its arguments, one without the entry, one that only
// loads with lazy binding, and a damaged file that is no shared object at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/patterns.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

enum class StandIn { None, Recorder, NoEntry, Unbound, Damaged };

fs::path standIn(StandIn which) {
  const fs::path testlib = fs::path(VH_BINARY_DIR) / "testlib";
  switch (which) {
    case StandIn::Recorder:
      return testlib / "libstelkmigration_wrapper.so";
    case StandIn::NoEntry:
      return testlib / "libstelkmigration_no_entry.so";
    case StandIn::Unbound:
      return testlib / "libstelkmigration_unbound.so";
    case StandIn::None:
    case StandIn::Damaged:
      break;
  }
  return {};
}

struct MigrationCase {
  const char* name;
  std::vector<std::string> args;
  StandIn installed;     // as <install>/lib/libstelkmigration_wrapper.so
  StandIn onLoaderPath;  // under that name in a directory on LD_LIBRARY_PATH
  std::string status;    // STELK_MIGRATION_STATUS, empty: unset
  int exitCode;
  std::string err;     // a regular expression; "<lib>" stands for the installation's lib folder
  std::string record;  // what the recorder wrote
};

void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class Migration : public testing::TestWithParam<MigrationCase> {
 protected:
  vhtest::InstallTree tree_;
};

TEST_P(Migration, LoadsTheLibraryAndReportsItsResult) {
  const MigrationCase& c = GetParam();
  const std::string name = "libstelkmigration_wrapper.so";
  vhtest::RunOptions options;
  options.env = tree_.environment();
  if (c.installed == StandIn::Damaged) {
    // A library cut short by a broken update: an ELF start and nothing after it.
    tree_.writeInstall("lib/" + name, std::string("\177ELF\2\1\1", 7));
  } else if (c.installed != StandIn::None) {
    fs::create_directories(tree_.install() / "lib");
    fs::create_symlink(standIn(c.installed), tree_.install() / "lib" / name);
  }
  if (c.onLoaderPath != StandIn::None) {
    fs::create_directories(tree_.base() / "loader");
    fs::create_symlink(standIn(c.onLoaderPath), tree_.base() / "loader" / name);
    options.env["LD_LIBRARY_PATH"] = (tree_.base() / "loader").string();
  }
  const fs::path record = tree_.base() / "record";
  options.env["STELK_MIGRATION_RECORD"] = record.string();
  if (!c.status.empty()) options.env["STELK_MIGRATION_STATUS"] = c.status;

  std::vector<std::string> argv = {vhtest::builtProgram("vhconfigure")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto result = vhtest::run(argv, options);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.out, "");
  std::string expected = c.err;
  if (const size_t at = expected.find("<lib>"); at != std::string::npos) {
    expected.replace(at, 5, fs::canonical(tree_.install() / "lib").string());
  }
  EXPECT_TRUE(vhtest::matchesWhole(result.err, expected)) << result.err;
  EXPECT_EQ(fs::exists(record) ? vhtest::readFile(record) : "", c.record);
}

const std::vector<std::string> kBoth = {"--stelk-migrate", "--stelk-directory", "/opt/stelk", "--stelk-logs",
                                        "/var/log/stelk"};
const std::string kRecorded = "/opt/stelk\n/var/log/stelk\n";

const MigrationCase kCases[] = {
    {"installed_library_succeeds", kBoth, StandIn::Recorder, StandIn::None, "", 0, "migration: success\n", kRecorded},
    {"entry_returns_5", kBoth, StandIn::Recorder, StandIn::None, "5", 1, "migration: failed\n", kRecorded},
    {"entry_returns_negative", kBoth, StandIn::Recorder, StandIn::None, "-1", 1, "migration: failed\n", kRecorded},
    {"directory_shared_with_C",
     {"-C", "/from/c", "--stelk-logs", "/l", "--stelk-migrate"},
     StandIn::Recorder,
     StandIn::None,
     "",
     0,
     "migration: success\n",
     "/from/c\n/l\n"},
    {"last_directory_option_wins",
     {"--stelk-directory", "/first", "-C", "/second", "--stelk-logs", "/l", "--stelk-migrate"},
     StandIn::Recorder,
     StandIn::None,
     "",
     0,
     "migration: success\n",
     "/second\n/l\n"},
    {"found_on_the_loader_path", kBoth, StandIn::None, StandIn::Recorder, "", 0, "migration: success\n", kRecorded},
    // Immediate binding refuses the first candidate; the bare name loads.
    {"unbound_installed_falls_back", kBoth, StandIn::Unbound, StandIn::Recorder, "", 0, "migration: success\n",
     kRecorded},
    // The installation's own library is there but does not load: its error is reported,
    // not the bare name's "cannot open shared object file".
    {"damaged_installed_reports_its_own_error", kBoth, StandIn::Damaged, StandIn::None, "", 1,
     "dlopen\\(\\) has failed: <lib>/libstelkmigration_wrapper.so: (file too short|invalid ELF header)\n", ""},
    {"unbound_installed_reports_its_own_error", kBoth, StandIn::Unbound, StandIn::None, "", 1,
     "dlopen\\(\\) has failed: .*/libstelkmigration_unbound.so: undefined symbol: "
     "stelkMigrationHelperDefinedNowhere\n",
     ""},
    // Damaged, yet the fallback is still tried and used.
    {"damaged_installed_falls_back", kBoth, StandIn::Damaged, StandIn::Recorder, "", 0, "migration: success\n",
     kRecorded},
    {"damaged_installed_and_unbound_fallback", kBoth, StandIn::Damaged, StandIn::Unbound, "", 1,
     "dlopen\\(\\) has failed: <lib>/libstelkmigration_wrapper.so: (file too short|invalid ELF header)\n", ""},
    {"unbound_only", kBoth, StandIn::None, StandIn::Unbound, "", 1,
     "dlopen\\(\\) has failed: .*undefined symbol: stelkMigrationHelperDefinedNowhere\n", ""},
    {"no_library", kBoth, StandIn::None, StandIn::None, "", 1,
     "dlopen\\(\\) has failed: libstelkmigration_wrapper.so: cannot open shared object file: No such file or "
     "directory\n",
     ""},
    {"no_entry", kBoth, StandIn::NoEntry, StandIn::Recorder, "", 1,
     "dlsym\\(\\) has failed: .*undefined symbol: stelkMigrate\n", ""},
    {"directory_missing",
     {"--stelk-logs", "/l", "--stelk-migrate"},
     StandIn::Recorder,
     StandIn::None,
     "",
     1,
     "option --stelk-directory is required\n",
     ""},
    {"logs_missing",
     {"--stelk-migrate", "--stelk-directory", "/d"},
     StandIn::Recorder,
     StandIn::None,
     "",
     1,
     "option --stelk-logs is required\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Migration, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
