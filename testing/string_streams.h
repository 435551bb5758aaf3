#pragma once
// What an action under test reads and writes, as strings: the streams vhconfigure's
// handlers read and write through, bound to string streams, so that no test reads or
// captures the process's own descriptors.
#include <sstream>
#include <string>

#include "configure/action/tool_streams.h"

namespace vhtest {

struct StringStreams {
  StringStreams() = default;
  // Standard input reads the text.
  explicit StringStreams(const std::string& input) : in(input) {}
  StringStreams(const StringStreams&) = delete;
  StringStreams& operator=(const StringStreams&) = delete;

  operator const velmora::configure::ToolStreams&() const { return streams; }
  std::string outText() const { return out.str(); }
  std::string errText() const { return err.str(); }
  // Empties both, for the next step of a test.
  void clear() {
    out.str("");
    err.str("");
  }

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  velmora::configure::ToolStreams streams{in, out, err};
};

}  // namespace vhtest
