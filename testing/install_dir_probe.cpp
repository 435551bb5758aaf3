// Prints the installation directory this process discovers.
#include <iostream>

#include "agent/host/install_dir.h"

int main() {
  std::cout << velmora::agent::installPath() << '\n';
  return 0;
}
