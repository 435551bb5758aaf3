// The host-firewall, service and iptables probes.
#include <string>

#include "agent/host/shell_quote.h"
#include "agent/process/shell_command.h"
#include "reporter/system/environment_probes.h"

namespace velmora::agent::kelvo {

namespace {
// This text is matched in ufw's output. It is in English only because the ufw command below runs
// with LC_ALL=C, and "Status: inactive" does not contain it.
constexpr char kUfwActive[] = "Status: active";
}  // namespace

bool isServiceActive(const std::string& name, std::chrono::milliseconds timeLimit) {
  std::string ignored;
  // Quoted so that a name such as "odd name; exit 5" reaches systemctl and service as one argument
  // instead of ending the command line.
  const std::string quoted = shellQuote(name);
  if (runShellCommand(("systemctl is-active --quiet " + quoted + " 2>/dev/null").c_str(), ignored, timeLimit) == 0) {
    return true;
  }
  // Reached when systemctl is missing or reports the service inactive, so a host without systemd
  // still answers through service.
  return runShellCommand(("service " + quoted + " status 2>/dev/null").c_str(), ignored, timeLimit) == 0;
}

void detectFirewall(std::string& firewallName, std::chrono::milliseconds timeLimit) {
  // One buffer for every command, as only the ufw test reads what it holds.
  std::string output;
  const auto exitsWithZero = [&output, timeLimit](const char* command) {
    return runShellCommand(command, output, timeLimit) == 0;
  };
  // Needs both a zero exit and the status line. A ufw that prints the line but exits nonzero falls
  // through to firewalld.
  if (exitsWithZero("LC_ALL=C ufw status 2>/dev/null") && output.find(kUfwActive) != std::string::npos) {
    firewallName = "ufw";
  } else if (exitsWithZero("firewall-cmd --state 2>/dev/null")) {
    firewallName = "firewalld";
  } else if (exitsWithZero("shorewall status 2>/dev/null")) {
    firewallName = "shorewall";
  } else if (exitsWithZero("shorewall6 status 2>/dev/null")) {
    firewallName = "shorewall6";
  } else if (isServiceActive("ferm", timeLimit)) {
    firewallName = "ferm";
  } else if (isServiceActive("firehol", timeLimit)) {
    firewallName = "firehol";
  }
}

bool hasIptables(std::chrono::milliseconds timeLimit) {
  std::string ignored;
  return runShellCommand("iptables --version 2>/dev/null", ignored, timeLimit) == 0;
}

}  // namespace velmora::agent::kelvo
