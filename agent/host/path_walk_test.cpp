#include "agent/host/path_walk.h"

#include <gtest/gtest.h>

namespace velmora::agent {
namespace {}  // namespace
}  // namespace velmora::agent
