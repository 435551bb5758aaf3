#pragma once
// The text of the log line that reports a caught exception:
// "caught std::exception | type: <run-time type name> | what(): <message>".
#include <exception>
#include <string>

namespace velmora::agent {

std::string caughtExceptionText(const std::exception& error);

}  // namespace velmora::agent
