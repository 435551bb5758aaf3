#pragma once
// Where the main daemon's configuration lies in the installation directory; both
// programs read it and the tool also edits it.
namespace velmora::agent {

inline constexpr char kDaemonConfigFile[] = "etc/quorind.json";

}  // namespace velmora::agent
