#pragma once
// What both programs settle about their standard streams before anything else runs.
namespace velmora::agent {

// Makes the standard streams safe to rely on for the rest of the run:
// - each of descriptors 0 to 2 that is closed gets the null device, opened the wrong
//   way round (standard input for writing, standard output and error for reading), so
//   that no file the program opens later takes a standard descriptor (a log file
//   receiving a result written to standard output) while a read or write there
//   still fails as it would on the closed descriptor (EBADF);
// - SIGPIPE no longer ends the process: a write to a pipe whose reader has gone fails
//   with EPIPE and takes the path of any failed write. The signal is caught by a
//   handler that does nothing rather than ignored: the effect in the process is the
//   same, but the programs it starts begin with the default action again (exec
//   resets a caught signal; an ignored one would stay ignored in every child).
// Throws std::system_error when the null device cannot be opened.
void prepareStandardStreams();

}  // namespace velmora::agent
