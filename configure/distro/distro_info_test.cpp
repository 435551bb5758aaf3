/*
 * Checks distribution detection against a table of cases. Each case builds a temporary root
 * holding release files and executables, sets the two environment variables or leaves them unset,
 * and runs detectDistribution on that root. It then checks the name, version and validity, and
 * that exactly one debug line reports them. It also runs packageManagerOf on the same root and
 * checks the manager, the format that follows from it, and the once-only warning. Separate tests
 * cover repeated warnings, a dnf without execute permission, and the process-wide memory, which is
 * checked in a child process.
 */
#include "configure/distro/distro_info.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {

using Files = std::map<std::string, std::string>;
using Kind = PackageManagerKind;

// One row of the table. An empty optional stands for a variable that is not set, which differs
// from an empty string: env_empty_name_no_files is valid, while nothing_at_all is not.
struct DistroCase {
  const char* label;
  std::optional<std::string> nameVariable = {};
  std::optional<std::string> versionVariable = {};
  Files files = {};  // below the fixture root; "usr/bin/..." become executables
  // Also builds the expected debug line, so a case's name, version and validity must match that
  // log text exactly.
  DistroInfo expected;
  Kind manager;
  PackageFormat format;
  bool warned = false;  // "unsupported distribution: <name>"
};

// Googletest prints a failing parameter with PrintTo; printing only the label keeps
// 100,000-character file contents out of failure messages.
void PrintTo(const DistroCase& c, std::ostream* out) { *out << c.label; }

// Shared by the long-line cases, so that every reader meets a line far longer than any real
// release file holds and must treat it as a line that does not match.
const std::string kLongLine(100000, 'a');

// Where a case holds two sources, it fixes which one wins. Worked example: "CentOS Linux release
// 7.9.2009 (Core)" gives version "7", because the digit group stops at the first '.'. With both
// usr/bin/dnf and usr/bin/tdnf present the manager is Dnf, and with tdnf alone
// (env_name_and_version) it is Tdnf. A RHEL-family name with neither present gives Yum
// (centos_stream_lower_case).
const DistroCase kCases[] = {
    {.label = "os_release_plain",
     .files = {{"etc/os-release", "NAME=Ubuntu\nID=ubuntu\nVERSION_ID=22.04\n"}},
     .expected = {.name = "ubuntu", .version = "22.04", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "os_release_quoted_and_crlf",
     .files = {{"etc/os-release", "ID=\"ubuntu\"\r\nVERSION_ID='22.04'\r\n"}},
     .expected = {.name = "ubuntu", .version = "22.04", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "os_release_without_version",
     .files = {{"etc/os-release", "ID=debian\n"}},
     .expected = {.name = "debian", .version = "any", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "os_release_later_id_wins_and_id_like_ignored",
     .files = {{"etc/os-release", "ID=fedora\nID_LIKE=debian\nID=rocky\nVERSION_ID=9.3\n"}},
     .expected = {.name = "rocky", .version = "9.3", .valid = true},
     .manager = Kind::Yum,
     .format = PackageFormat::Rpm},
    {.label = "os_release_before_older_files",
     .files = {{"etc/os-release", "ID=sles\nVERSION_ID=15.5\n"}, {"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}},
     .expected = {.name = "sles", .version = "15.5", .valid = true},
     .manager = Kind::Zypper,
     .format = PackageFormat::Rpm},
    {.label = "usr_lib_os_release",
     .files = {{"usr/lib/os-release", "ID=opensuse-leap\nVERSION_ID=\"15.6\"\n"}},
     .expected = {.name = "opensuse-leap", .version = "15.6", .valid = true},
     .manager = Kind::Zypper,
     .format = PackageFormat::Rpm},
    // An os-release whose identifier trims to nothing names nothing: the next source counts.
    {.label = "os_release_empty_id_falls_through",
     .files = {{"etc/os-release", "ID=\"\"\nVERSION_ID=1\n"}, {"etc/debian_version", "12.4\n"}},
     .expected = {.name = "debian", .version = "12.4", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "env_name_only_reads_no_file",
     .nameVariable = std::string("sles"),
     .files = {{"etc/os-release", "ID=ubuntu\nVERSION_ID=22.04\n"}},
     .expected = {.name = "sles", .version = "any", .valid = true},
     .manager = Kind::Zypper,
     .format = PackageFormat::Rpm},
    {.label = "env_name_and_version",
     .nameVariable = std::string("rhel"),
     .versionVariable = std::string("8"),
     .files = {{"usr/bin/tdnf", ""}},
     .expected = {.name = "rhel", .version = "8", .valid = true},
     .manager = Kind::Tdnf,
     .format = PackageFormat::Rpm},
    {.label = "env_empty_name_no_files",
     .nameVariable = std::string(""),
     .expected = {.name = "unknown", .version = "unknown", .valid = true},
     .manager = Kind::None,
     .format = PackageFormat::None,
     .warned = true},
    {.label = "env_version_without_name_is_replaced",
     .versionVariable = std::string("99"),
     .files = {{"etc/os-release", "ID=ubuntu\n"}},
     .expected = {.name = "ubuntu", .version = "any", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "env_name_is_case_sensitive",
     .nameVariable = std::string("Ubuntu"),
     .expected = {.name = "Ubuntu", .version = "any", .valid = true},
     .manager = Kind::None,
     .format = PackageFormat::None,
     .warned = true},
    {.label = "nothing_at_all",
     .expected = {.name = "unknown", .version = "unknown", .valid = false},
     .manager = Kind::None,
     .format = PackageFormat::None},
    {.label = "centos_linux_release",
     .files = {{"etc/centos-release", "CentOS Linux release 7.9.2009 (Core)\n"},
               {"usr/bin/dnf", ""},
               {"usr/bin/tdnf", ""}},
     .expected = {.name = "centos", .version = "7", .valid = true},
     .manager = Kind::Dnf,
     .format = PackageFormat::Rpm},
    {.label = "centos_stream_lower_case",
     .files = {{"etc/centos-release", "junk\n  centos stream release 9\n"}},
     .expected = {.name = "centos", .version = "9", .valid = true},
     .manager = Kind::Yum,
     .format = PackageFormat::Rpm},
    {.label = "centos_without_number_gives_nothing",
     .files = {{"etc/centos-release", "CentOS Linux release\n"}, {"etc/debian_version", "bookworm/sid"}},
     .expected = {.name = "debian", .version = "bookworm/sid", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "redhat_release",
     .files = {{"etc/redhat-release", "Red Hat Enterprise Linux Server release 7.9 (Maipo)\n"}, {"usr/bin/dnf", ""}},
     .expected = {.name = "rhel", .version = "7", .valid = true},
     .manager = Kind::Dnf,
     .format = PackageFormat::Rpm},
    {.label = "redhat_is_case_sensitive",
     .files = {{"etc/redhat-release", "red hat enterprise linux release 8.1\n"}},
     .expected = {.name = "unknown", .version = "unknown", .valid = false},
     .manager = Kind::None,
     .format = PackageFormat::None},
    {.label = "suse_release",
     .files = {{"etc/SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 5\n"}},
     .expected = {.name = "sles", .version = "12.5", .valid = true},
     .manager = Kind::Zypper,
     .format = PackageFormat::Rpm},
    {.label = "suse_without_patch_level",
     .files = {{"etc/SuSE-release", "VERSION=11\n"}},
     .expected = {.name = "sles", .version = "11", .valid = true},
     .manager = Kind::Zypper,
     .format = PackageFormat::Rpm},
    {.label = "suse_patch_level_only_gives_nothing",
     .files = {{"etc/SuSE-release", "PATCHLEVEL = 5\n"}},
     .expected = {.name = "unknown", .version = "unknown", .valid = false},
     .manager = Kind::None,
     .format = PackageFormat::None},
    {.label = "lsb_release_id_only",
     .files = {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}},
     .expected = {.name = "ubuntu", .version = "any", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    {.label = "lsb_release_keeps_quotes",
     .files = {{"etc/lsb-release", "DISTRIB_ID=\"LinuxMint\"\nDISTRIB_RELEASE=21\n"}},
     .expected = {.name = "\"linuxmint\"", .version = "21", .valid = true},
     .manager = Kind::None,
     .format = PackageFormat::None,
     .warned = true},
    {.label = "debian_version",
     .files = {{"etc/debian_version", "  12.4\n\n"}},
     .expected = {.name = "debian", .version = "12.4", .valid = true},
     .manager = Kind::Apt,
     .format = PackageFormat::Deb},
    // A 100,000-character line before the real one is skipped, not a crash.
    {.label = "long_lines",
     .files = {{"etc/centos-release", "CentOS " + kLongLine + "\n"},
               {"etc/redhat-release", "Red Hat " + kLongLine + "\nRed Hat Enterprise Linux release 9.2 (Plow)\n"}},
     .expected = {.name = "rhel", .version = "9", .valid = true},
     .manager = Kind::Yum,
     .format = PackageFormat::Rpm},
    {.label = "long_lines_in_suse_and_lsb",
     .files = {{"etc/SuSE-release", "VERSION = " + kLongLine + "\nVERSION = 15\n"},
               {"etc/lsb-release", "DISTRIB_ID=" + kLongLine + "\n"}},
     .expected = {.name = "sles", .version = "15", .valid = true},
     .manager = Kind::Zypper,
     .format = PackageFormat::Rpm},
};

// A parameterised fixture with no state of its own; each test body builds its own root and
// environment.
class Detection : public ::testing::TestWithParam<DistroCase> {};

TEST_P(Detection, NameVersionManagerAndFormat) {
  const DistroCase& c = GetParam();
  // A fresh root for each case, so no file from an earlier case can be detected.
  vhtest::TempDir root;
  // Files under usr/bin/ get mode 0755 because the manager lookup needs execute permission (see
  // RhelFamilyNeedsExecutePermissionForDnf); all other files get 0644.
  for (const auto& [path, content] : c.files) root.write(path, content, path.starts_with("usr/bin/") ? 0755 : 0644);
  // Both variables are set or unset for this scope only, so a case never sees the value from a
  // previous case.
  vhtest::ScopedEnv name("VELMORA_HOST_DISTRO_NAME", c.nameVariable);
  vhtest::ScopedEnv version("VELMORA_HOST_DISTRO_VERSION", c.versionVariable);
  // Captures from before detection, so the debug line and any warning line are both checked
  // against the exact set of lines logged.
  vhtest::LogCapture log;

  // Detects from this root without the process-wide memory, so every case detects afresh.
  const DistroInfo info = detectDistribution(root.path());
  EXPECT_EQ(info.name, c.expected.name);
  EXPECT_EQ(info.version, c.expected.version);
  EXPECT_EQ(info.valid, c.expected.valid);
  // Exactly one debug line is expected even when nothing is found, e.g. "unknown", "unknown",
  // "false" for nothing_at_all.
  EXPECT_EQ(log.texts(agent::LOG_LEVEL_DEBUG),
            std::vector<std::string>{"DISTRO: detected distribution: " + c.expected.name + ", version: " +
                                     c.expected.version + ", valid: " + (c.expected.valid ? "true" : "false")});

  // Starts false, so a name in no family logs its warning on this first call.
  bool warned = false;
  const Kind manager = packageManagerOf(info, warned, root.path());
  EXPECT_EQ(manager, c.manager);
  EXPECT_EQ(packageFormatOf(manager), c.format);
  // Only unsupported valid names set the flag; an invalid result (nothing_at_all) leaves it false.
  EXPECT_EQ(warned, c.warned);
  EXPECT_EQ(log.texts(agent::LOG_LEVEL_WARNING),
            c.warned ? std::vector<std::string>{"DISTRO: unsupported distribution: " + c.expected.name}
                     : std::vector<std::string>{});
}

// The label becomes the test name, so each label must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Detection, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PackageManager, UnsupportedWarningOnlyOnceAndNotBelowWarningLevel) {
  // A valid result whose name is in no family.
  const DistroInfo info{"plan9", "4", true};
  {
    vhtest::LogCapture log;
    bool warned = false;
    // The second call sees warned already true and logs nothing, so the count below is 1.
    EXPECT_EQ(packageManagerOf(info, warned), Kind::None);
    EXPECT_EQ(packageManagerOf(info, warned), Kind::None);
    EXPECT_EQ(log.count("DISTRO: unsupported distribution: plan9"), 1u);
  }
  // Captures only at error level and above, so the warning, which is below that level, must
  // produce no line at all.
  vhtest::LogCapture quiet(agent::LOG_LEVEL_ERROR);
  bool warned = false;
  packageManagerOf(info, warned);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(PackageManager, RhelFamilyNeedsExecutePermissionForDnf) {
  vhtest::TempDir root;
  // Mode 0644: present but not executable, so it must count as absent.
  root.write("usr/bin/dnf", "", 0644);
  bool warned = false;
  // A RHEL-family name without a usable dnf or tdnf falls back to Yum.
  EXPECT_EQ(packageManagerOf({"almalinux", "9", true}, warned, root.path()), Kind::Yum);
  // A result with valid set to false gives no manager, whatever its name.
  EXPECT_EQ(packageManagerOf({"fedora", "40", false}, warned, root.path()), Kind::None);
  EXPECT_FALSE(warned);  // an invalid result is not an unsupported distribution
}

}  // namespace
}  // namespace velmora::configure

namespace velmora::configure {
namespace {

// The process-wide queries detect once: a later change of the environment is not seen.
TEST(DetectPackageManager, DetectsOncePerProcess) {
  // Runs in a child process because the detection remembered in this process would otherwise carry
  // over into other tests. Each non-zero return code identifies which check failed.
  const int status = vhtest::runInChild([] {
    ::setenv("VELMORA_HOST_DISTRO_NAME", "sles", 1);
    // The first query detects and remembers sles.
    if (detectPackageManager() != Kind::Zypper) return 1;
    ::setenv("VELMORA_HOST_DISTRO_NAME", "ubuntu", 1);
    // The variable now names ubuntu, but the format still follows the remembered sles (Rpm, not
    // Deb).
    if (detectPackageFormat() != PackageFormat::Rpm) return 2;
    // The remembered result itself is unchanged by the second setenv.
    return detectDistributionOnce().name == "sles" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velmora::configure
