#pragma once
// Runs a piece of a test in a forked child of the test process and reports its exit
// status. The child ends with _exit, so no exit hook or static destructor of the
// test process runs in it.
#include <functional>
#include <string>

namespace vhtest {

// The body's result becomes the child's exit status (0 for success); an exception
// leaving the body gives 125. Returns the exit status, 128 + the signal when a
// signal ended the child, or -1 when it ran past the timeout and was killed.
int runInChild(const std::function<int()>& body, double timeoutSeconds = 30);

// Makes this process's standard input a pipe that holds text and is never closed, as
// a terminal with a typed line would be: a child given it reads the line, then waits
// for ever. For the body of runInChild.
void holdStandardInput(const std::string& text);

}  // namespace vhtest
