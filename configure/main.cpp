// vhconfigure: the product's support and configuration tool.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "configure/cli/startup.h"
#include "configure/cli/tool_main.h"

namespace {
// The tool's one static initialiser: a failure ends the process before main.
const bool toolGlobalsReady = [] {
  try {
    velmora::configure::initToolGlobals();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    std::exit(1);
  }
  return true;
}();
}  // namespace

int main(int argc, char** argv) { return velmora::configure::toolMain(argc, argv); }
