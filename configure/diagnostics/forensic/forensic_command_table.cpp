/*
 * Builds the forensic pack's fixed command table and its summary header as function-local statics,
 * each constructed on first call and kept until exit, so every caller gets a reference to the same
 * object. initForensicCommandTable calls both getters so that construction happens at start-up
 * instead of at a later first use.
 */
#include "configure/diagnostics/forensic/forensic_command_table.h"

namespace velmora::configure {

const std::vector<ForensicCommandGroup>& forensicCommandGroups() {
  // Each triple goes to ForensicCommand's constructor as tool, command line, then output file
  // name, although the struct declares outputFile first; six groups, with "Various files and info"
  // holding none.
  static const std::vector<ForensicCommandGroup> groups = {
      {"Network info",
       {{"iptables", "iptables -t nat -L", "iptables -t nat -L.txt"},
        {"iptables", "iptables -vnL", "iptables -vnL.txt"},
        {"cat", "cat /proc/net/sockstat", "sockstat.txt"},
        {"cat", "cat /proc/net/arp", "arp.txt"},
        {"cat", "cat /proc/net/route", "route.txt"},
        {"cat", "cat /proc/net/dev", "dev.txt"}}},
      {"File Listings",
       {{"find", R"(find / -maxdepth 2 -type d -print | sed -e "s;[^/]*/;|___;g;s;___|; |;g")", "recursivetree2.txt"}}},
      {"Various system info bits",
       {{"w", "w", "active users.txt"},
        {"lastlog", "lastlog", "users and when logged in.txt"},
        {"uname", "uname -a", "uname -a.txt"},
        {"last", "last -adFi", "last logged users and if remotely + ip address.txt"},
        {"lshw", "lshw -short", "lshw.txt"},
        {"dmesg", "dmesg", "dmesg.txt"}}},
      {"Various files and info", {}},
      {"Autoruns and services",
       {{"systemctl", "systemctl list-unit-files", "systemd unit files.txt"},
        {"systemctl", "systemctl -t service --all", "systemds service files description.txt"},
        {"systemctl", "systemctl", "loaded systemd units.txt"},
        {"ls", "ls -d /etc/rc*", "list of rc folders.txt"},
        {"ls", "ls -d /etc/init*", "list of init folders.txt"},
        {"ls", "ls -dR /etc/cron.*", "list of cron folders.txt"}}},
      {"Service specific logs",
       {{"grep", R"(grep -s "_log " /etc/nginx/nginx.conf | awk  '{print $2}'| tr -d \;)", "nginx log paths.txt"}}},
  };
  return groups;
}

const std::string& forensicSummaryHeader() {
  static const std::string header =
      "Timestamp,Name,Command,Command Execution Status,Command Exit Code,Destination Path\n";
  return header;
}

void initForensicCommandTable() {
  // The returned references are dropped: each call is made only to build its static.
  forensicCommandGroups();
  forensicSummaryHeader();
}

}  // namespace velmora::configure
