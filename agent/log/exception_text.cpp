#include "agent/log/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velmora::agent {

std::string caughtExceptionText(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  const char* type = status == 0 && demangled ? demangled.get() : mangled;
  return std::string("caught std::exception | type: ") + type + " | what(): " + error.what();
}

}  // namespace velmora::agent
