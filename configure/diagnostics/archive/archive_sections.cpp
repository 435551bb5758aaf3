/*
 * Builds the shell command lines for the support archive's text sections. Each SectionCommand is a
 * condition, a header and a command, and sectionScript turns one into a subshell that echoes the
 * header and then runs the command, wrapped in an if when a condition is set. The list functions
 * return fixed sections. networkCommands pairs each tool test with its negation, so only one of
 * the two alternatives runs. journalCommand picks the first journal program found below a host
 * root, and writeInstallListing writes straight into a section file through the held-listing
 * helpers instead of returning a command.
 */
#include "configure/diagnostics/archive/archive_sections.h"

#include <cstring>
#include <ostream>
#include <system_error>

#include "agent/host/shell_quote.h"
#include "configure/files/held_listing.h"
#include "configure/files/popen_command.h"

namespace velmora::configure {
namespace {

using agent::shellQuote;

// A shell test that succeeds when the shell can find the program; output and errors are discarded
// so only the exit status counts, e.g. available("netstat") is "command -v netstat >/dev/null
// 2>&1".
std::string available(const char* program) { return std::string("command -v ") + program + " >/dev/null 2>&1"; }
// The negated test, so two sections guarded by available(x) and notAvailable(x) never both run in
// the same shell.
std::string notAvailable(const char* program) { return "! " + available(program); }

// One line per thread (-L) of every process with this command name, with its ids and its CPU and
// memory use.
std::string threadsOf(const char* process) {
  return std::string("ps -C ") + process + " -L -o pid,ppid,tid,comm,%cpu,%mem,rss,sz";
}

}  // namespace

// The header is shell-quoted into one word for echo, while condition and command go in verbatim as
// shell text: condition "[ -f x ]", header H and command "cat x" give "if [ -f x ]; then (echo
// <quoted H>; cat x); fi". Because echo runs first, the header appears even when the command
// fails.
std::string sectionScript(const SectionCommand& command) {
  const std::string body = "(echo " + shellQuote(command.header) + "; " + command.command + ")";
  // With no condition the subshell runs unconditionally.
  if (command.condition.empty()) return body;
  return "if " + command.condition + "; then " + body + "; fi";
}

std::vector<SectionCommand> networkCommands() {
  // The ifconfig/ip and netstat/ss entries carry opposite conditions and the same header, so each
  // header appears once whichever tool is installed.
  std::vector<SectionCommand> commands{
      {available("ifconfig"), "-------- Network interfaces -------", "ifconfig"},
      {notAvailable("ifconfig"), "-------- Network interfaces -------", "ip addr show;echo"},
      {"[ -f /etc/network/interfaces ]", "-------- /etc/network/interfaces -------", "cat /etc/network/interfaces"},
      {available("netstat"), "-------- Socket status -------", "netstat -naptu;echo"},
      {notAvailable("netstat"), "-------- Socket status -------", "ss -naptu;echo"},
  };
  // Appends ten unconditional sections after the five fixed ones, one per program and table (2 ×
  // 5), e.g. header "-------- ip6tables nat -------" with command "ip6tables -t nat -nvL;echo".
  for (const char* program : {"iptables", "ip6tables"})
    for (const char* table : {"raw", "mangle", "nat", "filter", "security"})
      commands.push_back({"", std::string("-------- ") + program + " " + table + " -------",
                          std::string(program) + " -t " + table + " -nvL;echo"});
  return commands;
}

std::vector<SectionCommand> userCommands() {
  return {
      {"", "-------- Sudoers file --------", "cat /etc/sudoers"},
      {"", "-------- Users list --------", "cat /etc/passwd"},
      {"", "-------- Current user --------", "whoami"},
  };
}

std::vector<SectionCommand> productCommands() {
  // The SELinux entry tries three config paths joined by ||, stopping at the first cat that
  // succeeds.
  return {
      {"", "-------- Dazuko modules present? --------", "lsmod | grep dazuko"},
      {"", "-------- SELinux Config file --------",
       "cat /etc/selinux/selinux.config || cat /etc/sysconfig/selinux || cat /etc/selinux/config"},
      {"", "-------- Quorind connections with lsof --------", "lsof | grep quorind"},
      {"", "-------- Quorind connections with netstat --------", "netstat -tapn | grep quorind"},
      {"", "-------- Stelkng connections with lsof --------", "lsof | grep stelkng"},
      {"", "-------- Stelkng connections with netstat --------", "netstat -tapn | grep stelkng"},
      {"", "-------- List of system crash dumps --------", "ls -al /var/crash"},
  };
}

// Header only: condition and command are both empty, so only the echo of the header runs inside
// the subshell.
SectionCommand signatureFilesHeader() { return {"", "-------- Signature file information --------", ""}; }

void writeInstallListing(const std::filesystem::path& installDir, const std::filesystem::path& target,
                         std::ostream& err, std::chrono::milliseconds timeLimit) {
  SectionFile section = openSectionFile(target.string());
  // A section file that cannot be opened is reported on err with its errno text, and nothing is
  // listed.
  if (!section.fd) {
    err << "ERROR opening " << target.string() << ": " << std::strerror(section.error) << '\n';
    return;
  }
  // A false result means even the header did not fit the byte budget, so the listing is not
  // started.
  if (!appendWithinBudget(section, kSectionByteBudget, "-------- List all files in install path --------\n")) return;
  const std::string top = installDir.string();
  // The final argument is the equivalent "ls -alRb" command line with the install path as one
  // quoted word; the walk itself shares the section's budget and the time limit.
  listTreeIntoSection(top, "-alb", section, kSectionByteBudget, timeLimit, "ls -alRb " + shellQuote(top));
}

std::vector<SectionCommand> processCommands() {
  // COLUMNS=512 widens top's lines so long command lines are kept; -H shows threads, -c full
  // commands, -b batch mode and -n 5 five iterations, and sed strips the trailing spaces on each
  // line.
  return {{"", "-------- Processes and system resource usage --------", "COLUMNS=512 top -Hcbn 5 | sed 's/  *$//'"}};
}

std::vector<SectionCommand> processTreeCommands() { return {{"", "-------- Process tree --------", "ps afux"}}; }

std::vector<SectionCommand> threadCommands() {
  // Three listings for single process names through threadsOf, then every thread of the system
  // with ps -eT in the same columns.
  return {
      {"", "-------- Thread info for quorin processes --------", threadsOf("quorind")},
      {"", "-------- Thread info for update --------", threadsOf("updated")},
      {"", "-------- Thread info for stelkng --------", threadsOf("stelkngd")},
      {"", "-------- All thread info --------", "ps -eT -o pid,ppid,tid,comm,%cpu,%mem,rss,sz"},
  };
}

std::vector<SectionCommand> systemCommands() {
  return {
      {"", "-------- General system info --------", "uname -a"},
      {"", "-------- Systemd and SysV info --------", "systemd --version;whereis systemd;whereis systemctl"},
      {"", "-------- System was started by --------", "ps -p 1 -o comm="},
      {"", "-------- Distribution info --------", "cat /etc/*-release"},
      {"", "-------- Distribution and kernel info ---------", "cat /proc/version /proc/cmdline"},
  };
}

std::vector<SectionCommand> systemResourceCommands() {
  return {
      {"", "-------- CPU Information from /proc/cpuinfo --------", "cat /proc/cpuinfo"},
      {"", "-------- Memory info --------", "free"},
      {"", "-------- All system mounts from /proc/mounts --------", "cat /proc/mounts"},
      {"", "-------- All system mounts from df tool ---------", "df -a"},
  };
}

std::optional<SectionCommand> journalCommand(const std::filesystem::path& hostRoot, bool hostRootIsMounted) {
  // Tried in this order; the first one that exists below hostRoot wins.
  for (const char* program : {"/bin/journalctl", "/sbin/journalctl", "/usr/bin/journalctl", "/usr/sbin/journalctl"}) {
    // relative_path drops the leading slash so the join stays below the root: "/h" joined with
    // "usr/bin/journalctl" is "/h/usr/bin/journalctl", while joining the absolute path would
    // replace "/h" entirely.
    const std::filesystem::path below = hostRoot / std::filesystem::path(program).relative_path();
    std::error_code error;
    // An error from exists is treated like absence, and the next location is tried.
    if (!std::filesystem::exists(below, error)) continue;
    // When mounted, the program runs inside the root by chroot under its absolute name; otherwise
    // the file found below the root is run by its full path. Both are quoted as single words.
    const std::string run = hostRootIsMounted ? "chroot " + shellQuote(hostRoot.string()) + " " + shellQuote(program)
                                              : shellQuote(below.string());
    return SectionCommand{"", "-------- Journalctl information --------", run + " -n 200000"};
  }
  // No journal program at any of the four locations yields no section.
  return std::nullopt;
}

std::string libcVersionCommand(bool rpm) {
  // rpm prints glibc as VERSION-RELEASE.ARCH and dpkg-query prints only the libc6 version; neither
  // format adds a line break.
  return rpm ? "rpm -q --queryformat='%{VERSION}-%{RELEASE}.%{ARCH}' glibc" : "dpkg-query -f '${Version}' --show libc6";
}

}  // namespace velmora::configure
