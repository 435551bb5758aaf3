#include "agent/crypto/build_keys.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace velmora::agent {
namespace {

TEST(BuildKeys, HaveTheirFixedLengthsAndForms) {
  EXPECT_EQ(storeKey().size(), 32u);
  EXPECT_EQ(encoderDefaultKey().size(), 56u);
  const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  EXPECT_TRUE(std::regex_match(std::string(reporterClientId()), uuid));
  EXPECT_TRUE(std::regex_match(std::string(reporterApiKey()), uuid));
  EXPECT_NE(reporterClientId(), reporterApiKey());
}

TEST(BuildKeys, StoreAndEncoderKeysDiffer) {
  EXPECT_FALSE(std::equal(storeKey().begin(), storeKey().end(), encoderDefaultKey().begin()));
}

}  // namespace
}  // namespace velmora::agent
