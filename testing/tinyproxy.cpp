/*
 * Starts tinyproxy as a BackgroundProcess, with a configuration written into the object's own
 * TempDir that runs it as the current user and group on a loopback port picked just before the
 * start. The text "listening on fd" is handed to BackgroundProcess, and the constructor throws
 * when no attempt starts.
 */
#include "testing/tinyproxy.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace vhtest {

TinyProxy::TinyProxy(const std::string& user, const std::string& password) {
  const passwd* pw = getpwuid(getuid());
  const group* gr = getgrgid(getgid());
  if (pw == nullptr || gr == nullptr) throw std::runtime_error("no name for the running user or group");
  // tinyproxy needs a fixed port: take a free one, and another when a parallel test
  // took it first.
  std::string failure;
  // There are at most five attempts. Each one takes a fresh port and overwrites the same
  // configuration file, and only the last failure's message reaches the thrown error.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLoopbackPort();
    const std::string config = "User " + std::string(pw->pw_name) + "\nGroup " + gr->gr_name + "\nPort " +
                               std::to_string(port_) + "\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth " + user + " " +
                               password + "\nLogLevel Info\nMaxClients 20\n";
    const auto file = dir_.write("tinyproxy.conf", config);
    try {
      process_ =
          std::make_unique<BackgroundProcess>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", file.string()},
                                              scrubbedEnvironment("/usr/bin:/bin"), "listening on fd");
      return;
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  }
  throw std::runtime_error("tinyproxy did not start: " + failure);
}

}  // namespace vhtest
