/*
 * Checks that the options an action depends on were given, before its handler runs. Each check
 * writes one line to err and returns false when something is missing, true otherwise.
 */
#include "configure/cli/required_options.h"

#include <ostream>

#include "configure/xml/xpath_assignment.h"

namespace velmora::configure {

bool requireInstallXml(const ToolOptions& options, std::ostream& err) {
  if (options.installXml) return true;
  err << "option -I is required\n";
  return false;
}

bool requireXPathAssignment(const ToolOptions& options, std::ostream& err) {
  if (!splitXPathAssignment(options.xpathArgument.value_or(""))) {
    err << "expected a <path>=<value> string\n";
    return false;
  }
  // The format is checked before -I, so a malformed assignment is reported even when -I is also
  // absent, as an argument of /a\=1 with no -I shows.
  return requireInstallXml(options, err);
}

bool requirePostData(const ToolOptions& options, std::ostream& err) {
  if (options.postData) return true;
  err << "option -d is required\n";
  return false;
}

}  // namespace velmora::configure
