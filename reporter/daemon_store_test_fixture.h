#pragma once
// Test support: the main daemon's settings store of an installation tree, written by
// the openssl command line with the build's store key and a fixed state-key file.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "agent/crypto/build_keys.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace vhtest {

inline void writeDaemonStore(const InstallTree& tree, const std::string& json) {
  std::string state(32, '\0');
  for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<char>(i * 7 + 1);
  tree.writeInstall("var/cache/.state", state);
  std::string key, iv;
  char byte[3];
  for (unsigned char b : velmora::agent::storeKey()) key += (snprintf(byte, sizeof byte, "%02x", b), byte);
  for (size_t i = 0; i < 16; ++i)
    iv += (snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(state[i])), byte);
  RunOptions encrypt;
  encrypt.env = scrubbedEnvironment("/usr/bin:/bin");
  encrypt.input = json + std::string(1, '\0');
  const RunResult store =
      run({"/usr/bin/openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-base64", "-A"}, encrypt);
  ASSERT_EQ(store.exitCode, 0) << store.err;
  tree.writeInstall("var/cache/settings.quorind.enc", store.out);
}

}  // namespace vhtest
