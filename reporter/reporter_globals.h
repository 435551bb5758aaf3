#pragma once
// Process-wide values of the reporter fixed at start-up.
#include <string>

namespace velmora::agent::kelvo {

// The cloud service every request is addressed to.
inline constexpr const char* kelvoServiceName = "kelvo/input";

// A copy of installPath taken at start-up: the first place the cloud client library
// is looked for.
const std::string& reporterInstallDir();

}  // namespace velmora::agent::kelvo
