// Fuzz target: the -w argument's split. Without any backslash the split must give
// back the text around the first "=".
#include <string>

#include "configure/xml/xpath_assignment.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(vhfuzz::text(data, size));
  const auto split = velmora::configure::splitXPathAssignment(argument);
  if (argument.find('\\') != std::string::npos) return 0;
  const size_t equals = argument.find('=');
  if (split.has_value() != (equals != std::string::npos)) vhfuzz::fail("an assignment was found or missed wrongly");
  if (split && (split->path != argument.substr(0, equals) || split->value != argument.substr(equals + 1))) {
    vhfuzz::fail("an assignment was split elsewhere than at its first =");
  }
  return 0;
}
