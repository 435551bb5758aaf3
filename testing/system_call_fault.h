#pragma once
// Makes one system call fail for the rest of a process's life: for a forked test
// child that must see a failure the machine will not give on its own.

namespace vhtest {

// Installs a seccomp filter under which every call of the system call `number`
// (a __NR_ constant of this build's architecture) fails with `error`. False where no
// filter can be installed. Under an emulator the kernel sees the emulator's calls,
// not the program's, so a caller checks that the call now really fails.
bool failSystemCall(long number, int error);

}  // namespace vhtest
