/*
 * Parameterized test of detectContainerPlatforms against fake programs in a temporary bin
 * directory, which becomes the only PATH entry. Each fake records its arguments and exits with the
 * case's status. The test checks the listed platforms and the exact calls made to each installed
 * program. The cases show fallback commands running only after a failure, platforms listed in
 * table order whatever was installed, and failing commands listing nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "reporter/system/environment_probes.h"
#include "testing/fake_programs.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {

struct ContainerCase {
  const char* name;
  std::map<std::string, int> programs;  // installed program and its exit status
  std::vector<std::string> platforms;
  std::map<std::string, std::vector<std::vector<std::string>>> calls;  // per program, the arguments of each call
};

// Names a failing case by its name instead of a byte dump of the struct.
void PrintTo(const ContainerCase& c, std::ostream* out) { *out << c.name; }

class DetectContainerPlatforms : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(DetectContainerPlatforms, ListsEachPlatformOnceInProbeOrder) {
  const ContainerCase& c = GetParam();
  vhtest::TempDir tmp;
  vhtest::FakePrograms fakes(tmp / "bin");
  std::filesystem::create_directories(fakes.dir());
  for (const auto& [program, status] : c.programs) {
    // Each fake program records its arguments and exits with the status the case gives it.
    fakes.addRecorder(program, {}, "exit " + std::to_string(status));
  }
  // PATH holds only the fake directory, so programs installed on the machine cannot answer.
  vhtest::ScopedEnv path("PATH", fakes.dir().string());
  // A stale entry checks that the output is cleared first.
  std::vector<std::string> platforms = {"stale"};
  detectContainerPlatforms(platforms);
  EXPECT_EQ(platforms, c.platforms);
  for (const auto& [program, status] : c.programs) {
    // A program with no expected calls must not have run, e.g. dockerd after docker succeeded.
    const auto expected = c.calls.count(program) ? c.calls.at(program) : std::vector<std::vector<std::string>>{};
    EXPECT_EQ(fakes.arguments(program), expected) << program;
  }
}

// Instance names come from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectContainerPlatforms,
    ::testing::Values(
        ContainerCase{"nothing_installed", {}, {}, {}},
        ContainerCase{"dockerd_without_docker", {{"dockerd", 0}}, {"docker"}, {{"dockerd", {{"--version"}}}}},
        ContainerCase{"later_command_only_after_failure",
                      {{"docker", 0}, {"dockerd", 0}, {"lxc-info", 1}, {"lxc-ls", 0}},
                      {"docker", "lxc"},
                      {{"docker", {{"--version"}}}, {"lxc-info", {{"--version"}}}, {"lxc-ls", {{"--version"}}}}},
        ContainerCase{"every_platform_in_order",
                      {{"oc", 0},
                       {"kubelet", 0},
                       {"containerd", 0},
                       {"systemd-nspawn", 0},
                       {"lxc-info", 0},
                       {"docker", 0},
                       {"podman", 0}},
                      {"podman", "docker", "lxc", "systemd-nspawn", "containerd", "k8s", "openshift"},
                      {{"oc", {{"version", "--client"}}},
                       {"kubelet", {{"--version"}}},
                       {"containerd", {{"--version"}}},
                       {"systemd-nspawn", {{"--version"}}},
                       {"lxc-info", {{"--version"}}},
                       {"docker", {{"--version"}}},
                       {"podman", {{"--version"}}}}},
        ContainerCase{"fallback_commands",
                      {{"ctr", 0}, {"kubeadm", 0}, {"oc", 1}, {"crc", 1}, {"openshift-install", 0}},
                      {"containerd", "k8s", "openshift"},
                      {{"ctr", {{"--version"}}},
                       {"kubeadm", {{"version"}}},
                       {"oc", {{"version", "--client"}}},
                       {"crc", {{"version"}}},
                       {"openshift-install", {{"version"}}}}},
        ContainerCase{"failing_commands_list_nothing",
                      {{"podman", 125}, {"docker", 1}, {"dockerd", 1}},
                      {},
                      {{"podman", {{"--version"}}}, {"docker", {{"--version"}}}, {"dockerd", {{"--version"}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::agent::kelvo
