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

struct DistroCase {
  const char* label;
  std::optional<std::string> nameVariable;
  std::optional<std::string> versionVariable;
  Files files;  // below the fixture root; "usr/bin/..." become executables
  DistroInfo expected;
  Kind manager;
  PackageFormat format;
  bool warned;  // "unsupported distribution: <name>"
};

void PrintTo(const DistroCase& c, std::ostream* out) { *out << c.label; }

const std::string kLongLine(100000, 'a');

const DistroCase kCases[] = {
    {"os_release_plain",
     {},
     {},
     {{"etc/os-release", "NAME=Ubuntu\nID=ubuntu\nVERSION_ID=22.04\n"}},
     {"ubuntu", "22.04", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"os_release_quoted_and_crlf",
     {},
     {},
     {{"etc/os-release", "ID=\"ubuntu\"\r\nVERSION_ID='22.04'\r\n"}},
     {"ubuntu", "22.04", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"os_release_without_version",
     {},
     {},
     {{"etc/os-release", "ID=debian\n"}},
     {"debian", "any", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"os_release_later_id_wins_and_id_like_ignored",
     {},
     {},
     {{"etc/os-release", "ID=fedora\nID_LIKE=debian\nID=rocky\nVERSION_ID=9.3\n"}},
     {"rocky", "9.3", true},
     Kind::Yum,
     PackageFormat::Rpm,
     false},
    {"os_release_before_older_files",
     {},
     {},
     {{"etc/os-release", "ID=sles\nVERSION_ID=15.5\n"}, {"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}},
     {"sles", "15.5", true},
     Kind::Zypper,
     PackageFormat::Rpm,
     false},
    {"usr_lib_os_release",
     {},
     {},
     {{"usr/lib/os-release", "ID=opensuse-leap\nVERSION_ID=\"15.6\"\n"}},
     {"opensuse-leap", "15.6", true},
     Kind::Zypper,
     PackageFormat::Rpm,
     false},
    // An os-release whose identifier trims to nothing names nothing: the next source counts.
    {"os_release_empty_id_falls_through",
     {},
     {},
     {{"etc/os-release", "ID=\"\"\nVERSION_ID=1\n"}, {"etc/debian_version", "12.4\n"}},
     {"debian", "12.4", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"env_name_only_reads_no_file",
     std::string("sles"),
     {},
     {{"etc/os-release", "ID=ubuntu\nVERSION_ID=22.04\n"}},
     {"sles", "any", true},
     Kind::Zypper,
     PackageFormat::Rpm,
     false},
    {"env_name_and_version",
     std::string("rhel"),
     std::string("8"),
     {{"usr/bin/tdnf", ""}},
     {"rhel", "8", true},
     Kind::Tdnf,
     PackageFormat::Rpm,
     false},
    {"env_empty_name_no_files",
     std::string(""),
     {},
     {},
     {"unknown", "unknown", true},
     Kind::None,
     PackageFormat::None,
     true},
    {"env_version_without_name_is_replaced",
     {},
     std::string("99"),
     {{"etc/os-release", "ID=ubuntu\n"}},
     {"ubuntu", "any", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"env_name_is_case_sensitive",
     std::string("Ubuntu"),
     {},
     {},
     {"Ubuntu", "any", true},
     Kind::None,
     PackageFormat::None,
     true},
    {"nothing_at_all", {}, {}, {}, {"unknown", "unknown", false}, Kind::None, PackageFormat::None, false},
    {"centos_linux_release",
     {},
     {},
     {{"etc/centos-release", "CentOS Linux release 7.9.2009 (Core)\n"}, {"usr/bin/dnf", ""}, {"usr/bin/tdnf", ""}},
     {"centos", "7", true},
     Kind::Dnf,
     PackageFormat::Rpm,
     false},
    {"centos_stream_lower_case",
     {},
     {},
     {{"etc/centos-release", "junk\n  centos stream release 9\n"}},
     {"centos", "9", true},
     Kind::Yum,
     PackageFormat::Rpm,
     false},
    {"centos_without_number_gives_nothing",
     {},
     {},
     {{"etc/centos-release", "CentOS Linux release\n"}, {"etc/debian_version", "bookworm/sid"}},
     {"debian", "bookworm/sid", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"redhat_release",
     {},
     {},
     {{"etc/redhat-release", "Red Hat Enterprise Linux Server release 7.9 (Maipo)\n"}, {"usr/bin/dnf", ""}},
     {"rhel", "7", true},
     Kind::Dnf,
     PackageFormat::Rpm,
     false},
    {"redhat_is_case_sensitive",
     {},
     {},
     {{"etc/redhat-release", "red hat enterprise linux release 8.1\n"}},
     {"unknown", "unknown", false},
     Kind::None,
     PackageFormat::None,
     false},
    {"suse_release",
     {},
     {},
     {{"etc/SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 5\n"}},
     {"sles", "12.5", true},
     Kind::Zypper,
     PackageFormat::Rpm,
     false},
    {"suse_without_patch_level",
     {},
     {},
     {{"etc/SuSE-release", "VERSION=11\n"}},
     {"sles", "11", true},
     Kind::Zypper,
     PackageFormat::Rpm,
     false},
    {"suse_patch_level_only_gives_nothing",
     {},
     {},
     {{"etc/SuSE-release", "PATCHLEVEL = 5\n"}},
     {"unknown", "unknown", false},
     Kind::None,
     PackageFormat::None,
     false},
    {"lsb_release_id_only",
     {},
     {},
     {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}},
     {"ubuntu", "any", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    {"lsb_release_keeps_quotes",
     {},
     {},
     {{"etc/lsb-release", "DISTRIB_ID=\"LinuxMint\"\nDISTRIB_RELEASE=21\n"}},
     {"\"linuxmint\"", "21", true},
     Kind::None,
     PackageFormat::None,
     true},
    {"debian_version",
     {},
     {},
     {{"etc/debian_version", "  12.4\n\n"}},
     {"debian", "12.4", true},
     Kind::Apt,
     PackageFormat::Deb,
     false},
    // A 100,000-character line before the real one is skipped, not a crash.
    {"long_lines",
     {},
     {},
     {{"etc/centos-release", "CentOS " + kLongLine + "\n"},
      {"etc/redhat-release", "Red Hat " + kLongLine + "\nRed Hat Enterprise Linux release 9.2 (Plow)\n"}},
     {"rhel", "9", true},
     Kind::Yum,
     PackageFormat::Rpm,
     false},
    {"long_lines_in_suse_and_lsb",
     {},
     {},
     {{"etc/SuSE-release", "VERSION = " + kLongLine + "\nVERSION = 15\n"},
      {"etc/lsb-release", "DISTRIB_ID=" + kLongLine + "\n"}},
     {"sles", "15", true},
     Kind::Zypper,
     PackageFormat::Rpm,
     false},
};

class Detection : public ::testing::TestWithParam<DistroCase> {};

TEST_P(Detection, NameVersionManagerAndFormat) {
  const DistroCase& c = GetParam();
  vhtest::TempDir root;
  for (const auto& [path, content] : c.files) root.write(path, content, path.starts_with("usr/bin/") ? 0755 : 0644);
  vhtest::ScopedEnv name("VELMORA_HOST_DISTRO_NAME", c.nameVariable);
  vhtest::ScopedEnv version("VELMORA_HOST_DISTRO_VERSION", c.versionVariable);
  vhtest::LogCapture log;

  const DistroInfo info = detectDistribution(root.path());
  EXPECT_EQ(info.name, c.expected.name);
  EXPECT_EQ(info.version, c.expected.version);
  EXPECT_EQ(info.valid, c.expected.valid);
  EXPECT_EQ(log.texts(agent::LOG_LEVEL_DEBUG),
            std::vector<std::string>{"DISTRO: detected distribution: " + c.expected.name + ", version: " +
                                     c.expected.version + ", valid: " + (c.expected.valid ? "true" : "false")});

  bool warned = false;
  const Kind manager = packageManagerOf(info, warned, root.path());
  EXPECT_EQ(manager, c.manager);
  EXPECT_EQ(packageFormatOf(manager), c.format);
  EXPECT_EQ(warned, c.warned);
  EXPECT_EQ(log.texts(agent::LOG_LEVEL_WARNING),
            c.warned ? std::vector<std::string>{"DISTRO: unsupported distribution: " + c.expected.name}
                     : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Detection, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PackageManager, UnsupportedWarningOnlyOnceAndNotBelowWarningLevel) {
  const DistroInfo info{"plan9", "4", true};
  {
    vhtest::LogCapture log;
    bool warned = false;
    EXPECT_EQ(packageManagerOf(info, warned), Kind::None);
    EXPECT_EQ(packageManagerOf(info, warned), Kind::None);
    EXPECT_EQ(log.count("DISTRO: unsupported distribution: plan9"), 1u);
  }
  vhtest::LogCapture quiet(agent::LOG_LEVEL_ERROR);
  bool warned = false;
  packageManagerOf(info, warned);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(PackageManager, RhelFamilyNeedsExecutePermissionForDnf) {
  vhtest::TempDir root;
  root.write("usr/bin/dnf", "", 0644);
  bool warned = false;
  EXPECT_EQ(packageManagerOf({"almalinux", "9", true}, warned, root.path()), Kind::Yum);
  EXPECT_EQ(packageManagerOf({"fedora", "40", false}, warned, root.path()), Kind::None);
  EXPECT_FALSE(warned);  // an invalid result is not an unsupported distribution
}

}  // namespace
}  // namespace velmora::configure

namespace velmora::configure {
namespace {

// The process-wide queries detect once: a later change of the environment is not seen.
TEST(DetectPackageManager, DetectsOncePerProcess) {
  const int status = vhtest::runInChild([] {
    ::setenv("VELMORA_HOST_DISTRO_NAME", "sles", 1);
    if (detectPackageManager() != Kind::Zypper) return 1;
    ::setenv("VELMORA_HOST_DISTRO_NAME", "ubuntu", 1);
    if (detectPackageFormat() != PackageFormat::Rpm) return 2;
    return detectDistributionOnce().name == "sles" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velmora::configure
