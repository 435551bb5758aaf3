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

namespace vhtest {

// Makes the system call `number` fail with `error` only where `refuse` says so, and
// counts those calls: refuse is given the call's first argument (for a call on a
// descriptor, the descriptor, which this process shares with the caller) and runs on
// a thread of its own, which the filter does not cover; every other call goes on
// unchanged. Covers the calling thread and what it starts, for the rest of its
// process's life: for a forked test child. False where no such filter can be installed
// (an old kernel, an emulator: a caller checks that the call now fails where it should).
bool failSystemCallWhere(long number, int error, bool (*refuse)(unsigned long long firstArgument));

// How many calls failSystemCallWhere has failed so far.
int failedSystemCalls();

}  // namespace vhtest
