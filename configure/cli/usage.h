#pragma once
#include <ostream>
#include <string>

namespace velmora::configure {

void printVersion(std::ostream& out);
// The version line, "Usage: <program> <options> [arg...]" and the option text.
void printUsage(std::ostream& out, const std::string& program);

}  // namespace velmora::configure
