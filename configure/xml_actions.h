#pragma once
// The -r and -w actions: their option checks, then the installation-XML read or write.
#include <optional>
#include <string>

#include "configure/tool_options.h"

namespace velmora::configure {

struct XPathAssignment {
  std::string path;   // trimmed of white space
  std::string value;  // as given
};

// Splits a -w argument at its first "=" that no backslash escapes; a backslash is
// dropped and makes the next character literal. Nothing without such a "=".
std::optional<XPathAssignment> splitXPathAssignment(const std::string& argument);

int handleXPathRead(const ToolOptions& options);
int handleXPathWrite(const ToolOptions& options);

}  // namespace velmora::configure
