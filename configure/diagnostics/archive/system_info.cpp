/*
 * Builds the system and audit sections of a support archive in the collection folder.
 * collectSystemInfo fills "system.txt" in a fixed order: runSection appends the system commands'
 * output, then a glibc version block, then the resource commands' output. copyAuditdFallback
 * copies a fixed table of audit configuration files and their backups into "auditd_fallback". Both
 * functions return 0 whatever happens, so the archive goes on after a failed step.
 */
#include "configure/diagnostics/archive/system_info.h"

#include <fstream>
#include <ostream>
#include <string>
#include <utility>

#include "agent/process/shell_command.h"
#include "configure/diagnostics/archive/archive_sections.h"
#include "configure/distro/distro_info.h"
#include "configure/files/popen_command.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

constexpr char kSystemFile[] = "system.txt";
constexpr char kAuditFolder[] = "auditd_fallback";

// Each pair is the name inside the archive and then the source path; the names keep apart the /lib
// and /usr/lib copies of auditd.service, which share a base name.
const std::pair<const char*, const char*> kAuditFiles[] = {
    {"auditd-sysconfig", "/etc/sysconfig/auditd"},
    {"auditd.conf", "/etc/audit/auditd.conf"},
    {"audit.rules", "/etc/audit/audit.rules"},
    {"auditd-default", "/etc/default/auditd"},
    {"auditd.service-lib", "/lib/systemd/system/auditd.service"},
    {"auditd.service-usrlib", "/usr/lib/systemd/system/auditd.service"},
    {"auditd.quorin-bak-sysconfig", "/etc/sysconfig/auditd.quorin-bak"},
    {"auditd.conf.quorin-bak", "/etc/audit/auditd.conf.quorin-bak"},
    {"auditd.quorin-bak-default", "/etc/default/auditd.quorin-bak"},
    {"auditd.service.quorin-bak-lib", "/lib/systemd/system/auditd.service.quorin-bak"},
    {"auditd.service.quorin-bak-usrlib", "/usr/lib/systemd/system/auditd.service.quorin-bak"},
};

}  // namespace

void runSection(const std::vector<SectionCommand>& commands, const std::filesystem::path& target, std::ostream& err,
                std::chrono::milliseconds timeLimit) {
  // Commands run one after another and each appends to the same target, so the file keeps the
  // order of the list; the command's own text is passed as the last argument.
  for (const SectionCommand& command : commands)
    runPopenCommand(sectionScript(command), target.string(), err, kSectionByteBudget, timeLimit, command.command);
}

int collectSystemInfo(const std::filesystem::path& collectionDir, std::ostream& err,
                      std::chrono::milliseconds timeLimit) {
  const std::filesystem::path target = collectionDir / kSystemFile;
  runSection(systemCommands(), target, err, timeLimit);
  std::string version;
  // The query is chosen by whether the host's package format is detected as Rpm.
  const std::string query = libcVersionCommand(detectPackageFormat() == PackageFormat::Rpm);
  // The block is added only for a zero exit status and non-empty output; otherwise the glibc part
  // is left out and nothing is reported.
  if (agent::runShellCommand(query.c_str(), version, timeLimit) == 0 && !version.empty()) {
    // Opening in append mode keeps the system commands' output already written; the stream closes
    // at the end of this block, before the resource commands append after it.
    std::ofstream out(target, std::ios::app | std::ios::binary);
    out << "-------- Glibc version ---------\n" << version << "\n";
  }
  runSection(systemResourceCommands(), target, err, timeLimit);
  return 0;
}

int copyAuditdFallback(const std::filesystem::path& collectionDir, std::ostream& err) {
  const std::filesystem::path folder = collectionDir / kAuditFolder;
  // A folder that cannot be created is reported, yet the result is still 0.
  if (!createDirectoriesQuietly(folder)) {
    err << "ERROR creating auditd fallback folder\n";
    return 0;
  }
  // Each copy's result is ignored, so a missing source skips only that file.
  for (const auto& [name, source] : kAuditFiles) copyFileQuietly(source, folder / name);
  return 0;
}

}  // namespace velmora::configure
