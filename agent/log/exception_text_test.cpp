#include "agent/log/exception_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::agent {
namespace {

TEST(CaughtExceptionText, NamesTheDynamicTypeAndTheMessage) {
  const std::out_of_range derived("stoul");
  const std::exception& asBase = derived;
  EXPECT_EQ(caughtExceptionText(asBase), "caught std::exception | type: std::out_of_range | what(): stoul");
}

}  // namespace
}  // namespace velmora::agent
