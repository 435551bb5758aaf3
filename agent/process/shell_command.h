#pragma once
// Runs shell command lines with their standard output captured (through
// agent/process/process.h, whose table says what the child gets).
#include <chrono>
#include <string>

namespace velmora::agent {

// Runs the command line with `shell -c`, standard input and standard error on the
// null device, and appends its standard output to output (not cleared first).
// Returns the exit status 0 to 255, or -1 with errno set when it could not be started,
// when the shell was ended by a signal or when waiting failed. No time limit: the call
// returns once every holder of the child's standard output has closed it.
int runShellCommand(const char* command, std::string& output, const char* shell = "/bin/sh");
// The same with a time limit: the shell leads a process group of its own, and a
// command still running or holding its standard output open once the limit has
// passed is killed with its whole group and gives -1. What it wrote before stays in
// output.
int runShellCommand(const char* command, std::string& output, std::chrono::milliseconds timeLimit,
                    const char* shell = "/bin/sh");

// True exactly when the command, with its standard error sent to the null device,
// exits with 0 (within the time limit, when one is given).
bool commandSucceeds(const std::string& command);
bool commandSucceeds(const std::string& command, std::chrono::milliseconds timeLimit);

}  // namespace velmora::agent
