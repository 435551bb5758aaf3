#pragma once
#include <string>

namespace velmora::agent {

// The machine's host name, looked up anew on every call; every log line carries it.
// Throws std::runtime_error "gethostname() has failed: <error>".
std::string hostName();

// hostName(), or `fallback` when the name cannot be read (nothing is logged): for
// names that must always be made, as a collection folder's.
std::string hostNameOr(const std::string& fallback);

}  // namespace velmora::agent
