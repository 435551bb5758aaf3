#pragma once
// Where an action writes: its standard output and standard error. The dispatch gives
// every handler the process's streams; tests give string streams.
#include <iosfwd>

namespace velmora::configure {

struct ToolStreams {
  std::ostream& out;
  std::ostream& err;
};

// std::cout and std::cerr.
ToolStreams processStreams();

}  // namespace velmora::configure
