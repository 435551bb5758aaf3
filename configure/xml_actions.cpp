#include "configure/xml_actions.h"

#include <iostream>

#include "configure/install_xml.h"
#include "configure/text_trim.h"

namespace velmora::configure {
namespace {

bool haveInstallXml(const ToolOptions& options) {
  if (options.installXml) return true;
  std::cerr << "option -I is required\n";
  return false;
}

}  // namespace

std::optional<XPathAssignment> splitXPathAssignment(const std::string& argument) {
  std::string copied;
  std::optional<size_t> split;
  for (size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '\\') {
      if (++i == argument.size()) break;
      copied.push_back(argument[i]);
      continue;
    }
    if (argument[i] == '=' && !split) split = copied.size();
    copied.push_back(argument[i]);
  }
  if (!split) return std::nullopt;
  return XPathAssignment{trimSpace(std::string_view(copied).substr(0, *split)), copied.substr(*split + 1)};
}

int handleXPathRead(const ToolOptions& options) {
  if (!haveInstallXml(options)) return 1;
  return runXPathRead(options.xpathArgument.value_or(""), *options.installXml, options.xmlFullPath);
}

int handleXPathWrite(const ToolOptions& options) {
  const std::optional<XPathAssignment> assignment = splitXPathAssignment(options.xpathArgument.value_or(""));
  if (!assignment) {
    std::cerr << "expected a <path>=<value> string\n";
    return 1;
  }
  if (!haveInstallXml(options)) return 1;
  return writeInstallXml(*options.installXml, assignment->path, assignment->value);
}

}  // namespace velmora::configure
