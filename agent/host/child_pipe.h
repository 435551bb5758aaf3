#pragma once
// The state behind one child stream: the pipe that carries a child's standard output
// and the child itself. Installed with fopencookie (mode "r") through
// childPipeFunctions(), so fgets and fread read the child's output and fclose waits
// for the child and returns its decoded status.
#include <stdio.h>
#include <sys/types.h>

namespace velmora::agent {

struct ChildPipe {
  int readFd = -1;   // read end of the pipe carrying the child's standard output
  int writeFd = -1;  // write end; -1 once closed in the parent
  pid_t pid = -1;    // the child; -1 while none was started
};

// read on readFd; fails with EINVAL when there is none.
ssize_t childPipeRead(void* cookie, char* buffer, size_t size);
// write on writeFd; fails with EINVAL when there is none.
ssize_t childPipeWrite(void* cookie, const char* data, size_t size);
// Always fails with ENOSYS.
int childPipeSeek(void* cookie, off64_t* offset, int whence);
// Closes both ends, waits for the child when there is one (waitForChild), deletes
// the ChildPipe (allocated with new) and returns the decoded status.
int childPipeClose(void* cookie);

cookie_io_functions_t childPipeFunctions();

// Waits for the child, retrying on EINTR. Returns its exit code 0 to 255, or -1 when
// it was ended by a signal or waiting failed.
int waitForChild(pid_t pid);

}  // namespace velmora::agent
