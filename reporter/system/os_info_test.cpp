/*
 * Runs getOsInfo on fixture trees to check the distribution name. The kernel fields are not read
 * from files, so they are checked against this machine's own uname. A second test pins the
 * defaults of SystemPaths, including the host root taken from ZKM_HOST_DIR.
 */
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "reporter/system/machine_info.h"
#include "testing/fixture_tree.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

// These are the live kernel fields that getOsInfo is expected to copy.
utsname kernel() {
  utsname system{};
  uname(&system);
  return system;
}

struct OsCase {
  const char* name;
  std::map<std::string, std::string> files;  // "host/etc/os-release" is below the host root
  std::string osName;                        // empty: the kernel's system name
  bool logged;                               // "cannot determine OS pretty name"
};

void PrintTo(const OsCase& c, std::ostream* out) { *out << c.name; }

class GetOsInfo : public ::testing::TestWithParam<OsCase> {};

TEST_P(GetOsInfo, NameFromOsReleaseOrTheReleaseFiles) {
  const OsCase& c = GetParam();
  FixtureTree tree(c.files);
  vhtest::LogCapture log;
  // The stale inputs show that every output is overwritten or cleared.
  std::string type = "stale", name = "stale", version = "stale", architecture = "stale";
  getOsInfo(type, name, version, architecture, tree.paths());
  EXPECT_EQ(type, "Linux");
  EXPECT_EQ(name, c.osName.empty() ? std::string(kernel().sysname) : c.osName);
  EXPECT_EQ(version, kernel().release);
#if defined(__x86_64__)
  EXPECT_EQ(architecture, "x64");
#elif defined(__i386__)
  EXPECT_EQ(architecture, "x86");
#elif defined(__aarch64__)
  EXPECT_EQ(architecture, "arm64");
#endif
  // The error line appears only when the release-file fallback also finds nothing, not when
  // os-release holds an empty name.
  EXPECT_EQ(log.count("KELVO_COMMON: cannot determine OS pretty name"), c.logged ? 1u : 0u);
}

const std::string kDebianOsRelease = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n";

// Traced cases: a PRETTY_NAME of only quotes ends the search with an empty name, so the kernel
// name is used and debian_version is ignored. An os-release without PRETTY_NAME falls back to
// debian_version. fedora-release comes before redhat-release. A release file holding only a
// newline stops the search before debian_version. A debian_version under the host root is never
// read, because the fallbacks come from the etc path.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetOsInfo,
    ::testing::Values(
        OsCase{"pretty_name_without_quotes",
               {{"host/etc/os-release", kDebianOsRelease + "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"}},
               "Debian GNU/Linux 12 (bookworm)",
               false},
        OsCase{"pretty_name_unquoted_blanks_kept",
               {{"host/etc/os-release", "PRETTY_NAME=Alpine Linux v3.19  \n"}},
               "Alpine Linux v3.19  ",
               false},
        OsCase{"pretty_name_only_quotes",
               {{"host/etc/os-release", "PRETTY_NAME=\"\"\n"}, {"etc/debian_version", "12.4\n"}},
               "",
               false},
        OsCase{"debian_version_fallback",
               {{"host/etc/os-release", kDebianOsRelease}, {"etc/debian_version", "12.4\n"}},
               "12.4",
               false},
        OsCase{"first_release_file_wins",
               {{"etc/fedora-release", "Fedora release 39 (Thirty Nine)\n"}, {"etc/redhat-release", "Red Hat\n"}},
               "Fedora release 39 (Thirty Nine)",
               false},
        OsCase{"centos",
               {{"etc/centos-release", "  CentOS Linux release 7.9.2009 (Core)\n\n"}, {"etc/debian_version", "x\n"}},
               "CentOS Linux release 7.9.2009 (Core)",
               false},
        OsCase{"suse_first_line_only",
               {{"etc/SuSE-release", "openSUSE 13.1 (x86_64)\nVERSION = 13.1\nCODENAME = Bottle\n"}},
               "openSUSE 13.1 (x86_64)",
               false},
        OsCase{"empty_release_file_stops_the_search",
               {{"etc/redhat-release", "\n"}, {"etc/debian_version", "12.4\n"}},
               "",
               true},
        OsCase{"fallbacks_not_read_below_host_root", {{"host/etc/debian_version", "12.4\n"}}, "", true},
        OsCase{"nothing", {}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The trailing slash of the variable is kept as given. The inner scope ends before the unset case
// is checked.
TEST(SystemPathsDefault, OsReleaseRootIsTheHostDirVariableUnchanged) {
  {
    vhtest::ScopedEnv root("ZKM_HOST_DIR", "/mnt/host/");
    EXPECT_EQ(SystemPaths{}.osReleaseRoot, "/mnt/host/");
  }
  vhtest::ScopedEnv root("ZKM_HOST_DIR", std::nullopt);
  EXPECT_EQ(SystemPaths{}.osReleaseRoot, "");
  EXPECT_EQ(SystemPaths{}.proc, "/proc");
  EXPECT_EQ(SystemPaths{}.sys, "/sys");
  EXPECT_EQ(SystemPaths{}.etc, "/etc");
}

}  // namespace
}  // namespace velmora::agent::kelvo
