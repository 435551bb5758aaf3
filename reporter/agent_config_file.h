#pragma once
// The current agent's configuration file, <install>/etc/stelkng/stelkng.jso, which
// names the company, the console hardware id and the console addresses.
#include <filesystem>

namespace velmora::agent::kelvo {

inline std::filesystem::path agentConfigFile(const std::filesystem::path& installDir) {
  return installDir / "etc/stelkng/stelkng.jso";
}

}  // namespace velmora::agent::kelvo
