#pragma once
// A server or other long-running program started for one test: its standard output
// and standard error are read until a line announces that it is ready, and the
// destructor stops it (SIGTERM, then SIGKILL) and reaps it.
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/subprocess.h"

namespace vhtest {

class BackgroundProcess {
 public:
  // Starts argv[0] (a path) with the environment and waits up to timeoutSeconds for
  // an output line holding readyMarker. Throws std::runtime_error with the output
  // seen so far when the program ends or stays silent first.
  BackgroundProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& readyMarker,
                    double timeoutSeconds = 20);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The line that held the marker.
  const std::string& readyLine() const { return readyLine_; }
  pid_t pid() const { return pid_; }

 private:
  void stop();

  pid_t pid_ = -1;
  int output_ = -1;  // read end of the child's merged standard output and error
  std::string readyLine_;
  std::thread drain_;  // reads the output after the ready line, so the program never blocks on it
};

// A free TCP port on 127.0.0.1 at the time of the call, for programs that cannot
// listen on an ephemeral port of their own choosing.
int freeLoopbackPort();

}  // namespace vhtest
