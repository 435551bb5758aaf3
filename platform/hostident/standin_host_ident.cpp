// Stand-in for the hardware-identity library on machines that lack it. The identity
// is the value of HOSTIDENT_STANDIN_ID (unset or empty: no identity); when
// HOSTIDENT_STANDIN_THROW is set, hwid() throws std::runtime_error with its value.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/hostident/hostident.h"

namespace hostident {

host_ident::host_ident() : state_(nullptr) {}

host_ident::~host_ident() = default;

std::string host_ident::hwid() {
  if (const char* failure = std::getenv("HOSTIDENT_STANDIN_THROW")) throw std::runtime_error(failure);
  const char* identity = std::getenv("HOSTIDENT_STANDIN_ID");
  return identity != nullptr ? identity : "";
}

}  // namespace hostident
