// vhaur: the product's telemetry event reporter.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "reporter/reporter_main.h"
#include "reporter/startup.h"

namespace {
// The reporter's one static initialiser: a failure ends the process before main.
const bool reporterGlobalsReady = [] {
  try {
    velmora::agent::kelvo::initReporterGlobals();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    std::exit(1);
  }
  return true;
}();
}  // namespace

int main(int argc, char** argv) { return velmora::agent::kelvo::reporterMain(argc, argv); }
