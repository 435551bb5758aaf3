/*
 * Tests getHardwareId, taking back as the identity the value of HOSTIDENT_STANDIN_ID;
 * HOSTIDENT_STANDIN_THROW makes obtaining it throw. Each test passes its own HardwareIdCache, so
 * nothing cached in one test reaches another. The hash is checked against the MD5 of the openssl
 * command line.
 */
#include <gtest/gtest.h>

#include <vector>

#include "reporter/system/machine_info.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/subprocess.h"

namespace velmora::agent::kelvo {
namespace {

// The MD5 of the text as the openssl command line computes it, upper-cased.
std::string opensslMd5(const std::string& text) {
  vhtest::RunOptions options;
  options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
  options.input = text;
  // With -r, openssl prints the digest, a space and the input's name. The text before the first
  // space is the lower-case hex, which is then upper-cased.
  const vhtest::RunResult result = vhtest::run({"/usr/bin/openssl", "dgst", "-md5", "-r"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string hex = result.out.substr(0, result.out.find(' '));
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

TEST(GetHardwareId, HashIsTheUpperCaseMd5OfTheIdentity) {
  for (const std::string identity : {"4c4c4544-0042-3510-8052-b4c04f4e3832", "a", "ünïcode ıd\n"}) {
    vhtest::ScopedEnv id("HOSTIDENT_STANDIN_ID", identity);
    HardwareIdCache cache;
    // Preset to "stale" to show that both outputs are overwritten.
    std::string hardwareId = "stale", hash = "stale";
    getHardwareId(hardwareId, hash, cache);
    EXPECT_EQ(hardwareId, identity);
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash, opensslMd5(identity)) << identity;
  }
}

TEST(GetHardwareId, AnIdentityOnceObtainedIsNotAskedForAgain) {
  HardwareIdCache cache;
  vhtest::ScopedEnv id("HOSTIDENT_STANDIN_ID", "first");
  std::string hardwareId, hash;
  getHardwareId(hardwareId, hash, cache);
  // The cache answers the second call, so the new value never reaches the result.
  id.set("second");
  std::string again, againHash;
  getHardwareId(again, againHash, cache);
  EXPECT_EQ(again, "first");
  EXPECT_EQ(againHash, hash);
}

TEST(GetHardwareId, AnEmptyIdentityIsLoggedAndNotKept) {
  HardwareIdCache cache;
  vhtest::ScopedEnv id("HOSTIDENT_STANDIN_ID", "");
  vhtest::LogCapture log;
  std::string hardwareId = "stale", hash = "stale";
  getHardwareId(hardwareId, hash, cache);
  EXPECT_EQ(hardwareId, "");
  EXPECT_EQ(hash, "");
  EXPECT_EQ(log.lines(),
            (std::vector<vhtest::LogCapture::Line>{{LOG_LEVEL_ERROR, "KELVO_COMMON: Failed to get HWID"}}));
  // An empty identity is not stored, so the next call asks again and gets the new value.
  id.set("later");
  getHardwareId(hardwareId, hash, cache);
  EXPECT_EQ(hardwareId, "later");
}

TEST(GetHardwareId, AFailureOfTheLibraryReachesTheCaller) {
  HardwareIdCache cache;
  vhtest::ScopedEnv fail("HOSTIDENT_STANDIN_THROW", "identity unavailable");
  std::string hardwareId = "stale", hash = "stale";
  // Only the hash step's exceptions are caught, so the library's exception reaches the test. The
  // hash keeps the empty value it was cleared to at the start.
  EXPECT_THROW(getHardwareId(hardwareId, hash, cache), std::runtime_error);
  EXPECT_EQ(hash, "");
}

}  // namespace
}  // namespace velmora::agent::kelvo
