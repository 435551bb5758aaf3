// Fuzz target: one release file through every reader of release_files.h.
#include "configure/distro/release_files.h"
#include "testing/fuzz/fuzz_support.h"

using namespace velmora::configure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vhfuzz::Scratch scratch;
  const auto file = scratch.write("release", vhfuzz::text(data, size));
  parseOsRelease(file);
  for (auto read : {readCentosRelease, readRedhatRelease, readSuseRelease, readLsbRelease, readDebianVersion})
    read(file);
  return 0;
}
