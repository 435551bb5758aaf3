#pragma once
// What an action reads and writes: its standard input, output and error. The dispatch
// gives every handler the process's streams; tests give string streams.
#include <iosfwd>

namespace velmora::configure {

struct ToolStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// std::cin, std::cout and std::cerr.
ToolStreams processStreams();

}  // namespace velmora::configure
