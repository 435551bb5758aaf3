#include "testing/temp_tree.h"

#include <gtest/gtest.h>

namespace vhtest {
namespace {

// A fake shadows the system's program of the same name; in FakesOnly mode nothing
// but the fakes is found.
TEST(InstallTreePath, FakesFirstThenTheSystemsFolders) {
  InstallTree tree;
  tree.fakes().add("tar", "echo fake tar");
  RunOptions options;
  options.program = "/bin/sh";
  options.env = tree.environment(InstallTree::PathMode::FakesThenSystem);
  EXPECT_EQ(run({"sh", "-c", "tar; command -v od"}, options).out, "fake tar\n/usr/bin/od\n");
  options.env = tree.environment();
  const RunResult onlyFakes = run({"sh", "-c", "tar; command -v od || echo none"}, options);
  EXPECT_EQ(onlyFakes.out, "fake tar\nnone\n");
  EXPECT_EQ(options.env.at("PATH"), tree.bin().string());
}

}  // namespace
}  // namespace vhtest
