// Fuzz target: a vhaur command line (arguments separated by zero bytes) through
// buildEvent, and the event built to its JSON and description. The event sources
// are fixed, so no input reads the machine's settings store.
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "reporter/event_builder.h"
#include "testing/fuzz/fuzz_support.h"

using namespace velmora::agent::kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vhfuzz::Scratch scratch;
  static const EventSources sources = [] {
    EventSources s;
    s.readScanSettings = [] { return DaemonScanSettings{"full", true, false}; };
    s.modulesDir = scratch.dir() / "modules";
    scratch.write("modules/qzr/update.jso", R"({"version": "7.1", "timestamp": 100})");
    s.libcVersion = "2.36 stable";
    return s;
  }();
  std::vector<std::string> args{"vhaur"};
  const std::string_view input = vhfuzz::text(data, size);
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto event = buildEvent(args, sources);
  if (!event) return 0;
  nlohmann::json out;
  event->toJson(out);
  std::ostringstream description;
  event->describe(description);
  return 0;
}
