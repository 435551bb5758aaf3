#include "configure/cli/required_options.h"

#include <iostream>

#include "configure/xml/xpath_assignment.h"

namespace velmora::configure {

bool requireInstallXml(const ToolOptions& options) {
  if (options.installXml) return true;
  std::cerr << "option -I is required\n";
  return false;
}

bool requireXPathAssignment(const ToolOptions& options) {
  if (!splitXPathAssignment(options.xpathArgument.value_or(""))) {
    std::cerr << "expected a <path>=<value> string\n";
    return false;
  }
  return requireInstallXml(options);
}

bool requirePostData(const ToolOptions& options) {
  if (options.postData) return true;
  std::cerr << "option -d is required\n";
  return false;
}

}  // namespace velmora::configure
