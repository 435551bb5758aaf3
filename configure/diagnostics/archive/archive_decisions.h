#pragma once
// What the support archive does with logging and the logs once it has collected them.
#include <istream>
#include <ostream>

namespace velmora::configure {

enum class ArchiveMode { Default, Keep, Interactive };

// From the option's flags; keep wins when both are set, since it changes nothing.
ArchiveMode archiveModeOf(bool archiveDefault, bool archiveKeep);

struct ArchiveDecisions {
  bool disableLogging = false;
  bool deleteLogs = false;
  bool any() const { return disableLogging || deleteLogs; }
};

// Default mode: both. Keep mode: neither, nothing asked. Interactive: the logging
// question only while logging is active, then the deletion question; every answer
// but "n" or "no" (any case) is yes, the end of input too.
ArchiveDecisions decideArchive(ArchiveMode mode, bool loggingActive, std::istream& in, std::ostream& out);

}  // namespace velmora::configure
