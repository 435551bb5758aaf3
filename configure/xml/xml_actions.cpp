/*
 * Runs the -r and -w actions on the installation XML: the read passes its options straight on, and
 * the write first splits its argument into a path and a value.
 */
#include "configure/xml/xml_actions.h"

#include "configure/xml/install_xml.h"
#include "agent/host/ascii_text.h"
#include "configure/xml/xpath_assignment.h"

namespace velmora::configure {

int handleXPathRead(const ToolOptions& options) {
  return runXPathRead(options.xpathArgument.value_or(""), options.installXml.value_or(""), options.xmlFullPath);
}

int handleXPathWrite(const ToolOptions& options) {
  const std::optional<XPathAssignment> assignment = splitXPathAssignment(options.xpathArgument.value_or(""));
  // With no unescaped "=", the write returns 1 and writeInstallXml is never called.
  if (!assignment) return 1;
  return writeInstallXml(options.installXml.value_or(""), agent::trimSpace(assignment->path), assignment->value);
}

}  // namespace velmora::configure
