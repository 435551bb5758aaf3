#pragma once
// The hardware-identity library as vhaur uses it: construct, ask hwid(), destroy.
// hwid() returns the machine's identity text, which may be empty.
#include <string>

namespace hostident {

class host_ident {
 public:
  host_ident();
  ~host_ident();
  host_ident(const host_ident&) = delete;
  host_ident& operator=(const host_ident&) = delete;

  std::string hwid();

 private:
  [[maybe_unused]] void* state_;
};

}  // namespace hostident
