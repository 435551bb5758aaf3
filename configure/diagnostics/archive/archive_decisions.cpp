/*
 * Turns the archive's option flags into a mode, then the mode into the two clean-up decisions.
 * Only interactive mode asks anything, on the streams it is given. The logging question comes
 * first and is skipped while logging is inactive. Any answer that is unclear or missing counts as
 * yes.
 */
#include "configure/diagnostics/archive/archive_decisions.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "agent/process/interrupt_guard.h"

namespace velmora::configure {
namespace {

constexpr char kDisableQuestion[] = "WARNING! Logging is still active, would you like to disable it? [Y/n]\n";
constexpr char kDeleteQuestion[] = "Do you want to delete the log files? [Y/n]\n";

// The process's own standard input is read so that an interrupt ends the wait for the
// answer (the flow then ends); any other stream by getline.
bool askYes(const char* question, std::istream& in, std::ostream& out) {
  // Once an interrupt has been seen, nothing is printed and the answer counts as yes.
  if (agent::interrupted()) return true;
  out << question << std::flush;
  std::string line;
  const bool answered = &in == &std::cin ? agent::readLineUnlessInterrupted(0, line) : bool(std::getline(in, line));
  if (!answered) return true;
  // Lowercasing lets "N" and "NO" match exactly, while "no " with a trailing blank or "nope" still
  // counts as yes.
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
  return line != "n" && line != "no";
}

}  // namespace

ArchiveMode archiveModeOf(bool archiveDefault, bool archiveKeep) {
  if (archiveKeep) return ArchiveMode::Keep;
  return archiveDefault ? ArchiveMode::Default : ArchiveMode::Interactive;
}

ArchiveDecisions decideArchive(ArchiveMode mode, bool loggingActive, std::istream& in, std::ostream& out) {
  switch (mode) {
    case ArchiveMode::Default:
      return {true, true};
    case ArchiveMode::Keep:
      return {};
    case ArchiveMode::Interactive:
      break;
  }
  ArchiveDecisions decisions;
  if (loggingActive) decisions.disableLogging = askYes(kDisableQuestion, in, out);
  decisions.deleteLogs = askYes(kDeleteQuestion, in, out);
  return decisions;
}

}  // namespace velmora::configure
