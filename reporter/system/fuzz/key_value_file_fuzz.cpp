// Fuzz target: key-value files (the processor and memory tables, os-release) through
// every walk of key_value_file.h. The first byte chooses the separator.
#include <sstream>
#include <string>

#include "reporter/system/key_value_file.h"
#include "testing/fuzz/fuzz_support.h"

using namespace velmora::agent::kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char separator = data[0] % 2 == 0 ? ':' : '=';
  const std::string text(vhfuzz::text(data + 1, size - 1));
  {
    std::istringstream in(text);
    parseFileKeyValue(
        in, [](const std::string&, const std::string&) { return false; }, separator);
  }
  {
    std::istringstream in(text);
    WantedKeys wanted{{"ID", ""}, {"VERSION_ID", ""}, {"model name", ""}, {"MemTotal", ""}};
    getKeyValuePairs(in, wanted, separator);
  }
  {
    std::istringstream in(text);
    std::string value;
    getValueOfKey(in, "NAME", value, separator);
  }
  return 0;
}
