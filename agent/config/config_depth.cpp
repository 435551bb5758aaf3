/*
 * Computes how deeply arrays and objects nest in a JSON document with an explicit stack instead of
 * recursion, and throws when that depth exceeds kMaxConfigDepth.
 */
#include "agent/config/config_depth.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora::agent {
namespace {
using nlohmann::json;

// The deepest nesting of arrays and objects (a scalar is 0).
std::size_t nestingDepth(const json& root) {
  std::size_t deepest = 0;
  // Each entry pairs a node with its parent's depth; {"a":[1]} gives 1 for the object and 2 for
  // the array, and the scalar adds nothing, so the result is 2.
  std::vector<std::pair<const json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

void checkConfigDepth(const json& document, const std::string& path) {
  // A document nested exactly 256 levels passes; only 257 or more throws.
  if (nestingDepth(document) > kMaxConfigDepth) {
    throw std::runtime_error("the configuration file \"" + path + "\" is nested deeper than " +
                             std::to_string(kMaxConfigDepth) + " levels");
  }
}

}  // namespace velmora::agent
