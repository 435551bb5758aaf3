/*
 * Binds the action streams to the process's standard input, output and error.
 */
#include "configure/action/tool_streams.h"

#include <iostream>

namespace velmora::configure {

ToolStreams processStreams() { return {std::cin, std::cout, std::cerr}; }

}  // namespace velmora::configure
