#pragma once
// The nesting bound of the JSON configuration files the programs load or rewrite.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::agent {

// Far beyond any configuration the product writes, far below what the recursion of
// the JSON library's serialiser survives (an indented rewrite also grows with the
// square of the depth).
inline constexpr std::size_t kMaxConfigDepth = 256;

// Throws std::runtime_error "the configuration file \"<path>\" is nested deeper than
// 256 levels" when arrays and objects in the document nest deeper than the bound.
// Found without recursion.
void checkConfigDepth(const nlohmann::json& document, const std::string& path);

}  // namespace velmora::agent
