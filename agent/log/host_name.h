#pragma once
#include <string>

namespace velmora::agent {

// The machine's host name, looked up anew on every call; every log line carries it.
// Throws std::runtime_error "gethostname() has failed: <error>".
std::string hostName();

}  // namespace velmora::agent
