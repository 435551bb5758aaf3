#pragma once
// A wait that a signal cannot cut short: after an interruption the sleep goes on
// for the time that remains.
#include <chrono>

namespace velmora::agent {

void sleepFully(std::chrono::nanoseconds duration);

}  // namespace velmora::agent
