#pragma once
// The name of the main daemon's settings store and registry, which both programs read.
namespace velmora::agent {

inline constexpr char kDaemonStoreName[] = "quorind";

}  // namespace velmora::agent
