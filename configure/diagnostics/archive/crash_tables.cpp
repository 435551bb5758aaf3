/*
 * Holds the fixed tables of the crash-dump section as function-local statics, each built on its
 * first call and then shared by reference. initCrashTables makes that first call for three of
 * them; productProcessNames is built when first used. productExecutables and coreFilesTotalSize
 * are mutable state shared across the process, starting empty and zero.
 */
#include "configure/diagnostics/archive/crash_tables.h"

namespace velmora::configure {

uint64_t coreFilesTotalSize = 0;

const std::map<int, std::string>& crashToolNames() {
  static const std::map<int, std::string> names{
      {kSystemdCoredump, "systemd-coredump"}, {kApport, "apport"}, {kAbrt, "abrt-hook-ccpp"}};
  return names;
}

const std::map<int, std::vector<std::string>>& crashDumpDirs() {
  static const std::map<int, std::vector<std::string>> dirs{
      {kSystemdCoredump, {"/var/lib/systemd/coredump"}},
      {kApport, {"/var/lib/apport/coredump", "/var/crash"}},
      {kAbrt, {"/var/spool/abrt"}},
      {kKernelCoreFile, {}},
  };
  return dirs;
}

const std::vector<std::string>& productProcessNames() {
  static const std::vector<std::string> names{"quorind",     "stelkngd",    "updated",  "xqsecd",  "quilleth",
                                              "vhwatchdogd", "vhconfigure", "xqctl",    "vhpatch", "vhaur",
                                              "ambrel",      "crashkeeper", "osqueryd", "vhuitool"};
  return names;
}

// Every call returns the same mutable vector, empty until a caller fills it.
std::vector<std::string>& productExecutables() {
  static std::vector<std::string> programs;
  return programs;
}

// Each call constructs that table's static; the results are dropped.
void initCrashTables() {
  crashToolNames();
  crashDumpDirs();
  productExecutables();
}

}  // namespace velmora::configure
