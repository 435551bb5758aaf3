// Fuzz target: a configuration file through ConfigImpl's load, dump and save; the
// saved file must load to the same document.
#include <exception>
#include <string>

#include "agent/config/config_impl.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vhfuzz::Scratch scratch;
  const std::string path = scratch.write("quorind.json", vhfuzz::text(data, size)).string();
  std::string loaded;
  try {
    velmora::agent::ConfigImpl config(path);
    loaded = config.dump();
    config.save();
  } catch (const std::exception&) {
    return 0;  // not a configuration
  }
  if (velmora::agent::ConfigImpl(path).dump() != loaded) vhfuzz::fail("the saved configuration loads differently");
  return 0;
}
