/*
 * Maps an ActionCode to the option text that selects it, by its position in a table ordered like
 * the enum.
 */
#include "configure/action_code.h"

namespace velmora::configure {

const char* actionOptionName(ActionCode code) {
  static const char* const names[] = {
      "",  // None
      "-r", "-w", "-f", "-g", "-s", "-C", "--proxy-string", "--logger", "-p", "-t", "--stelk-migrate",
      "--enablelogs/--disablelogs", "--deliverall", "--restart", "--check-feature", "--configure-quilleth",
      "--print-modules", "--forensic-artifacts", "--distro-pkgmgr", "--distro-pkgfmt", "--cloud-platform",
      "--cloud-instanceid", "--enableeti/--disableeti", "--check-fanotify-exec", "--enablefirewall/--disablefirewall",
  };
  const int index = static_cast<int>(code);
  // A value outside the table, such as a code cast from 26 or -1, gives "?" instead of reading
  // past the table.
  return index >= 0 && index < static_cast<int>(sizeof names / sizeof *names) ? names[index] : "?";
}

}  // namespace velmora::configure
