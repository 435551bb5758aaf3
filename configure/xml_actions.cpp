/*
 * Runs the -r and -w actions; for -w, only the path of the split argument is trimmed of white
 * space, and the value is kept as given.
 */
#include "configure/xml_actions.h"

#include "configure/install_xml.h"
#include "configure/text_trim.h"
#include "configure/xpath_assignment.h"

namespace velmora::configure {

int handleXPathRead(const ToolOptions& options) {
  return runXPathRead(options.xpathArgument.value_or(""), options.installXml.value_or(""), options.xmlFullPath);
}

int handleXPathWrite(const ToolOptions& options) {
  const std::optional<XPathAssignment> assignment = splitXPathAssignment(options.xpathArgument.value_or(""));
  // An argument with no unescaped "=" ends the write with status 1 before the file is read.
  if (!assignment) return 1;
  return writeInstallXml(options.installXml.value_or(""), trimSpace(assignment->path), assignment->value);
}

}  // namespace velmora::configure
