#pragma once
// What the installation-XML read and write share: the library's set-up, a parse
// that loads nothing from outside the file, and owning handles.
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace velmora::configure {

struct XmlDocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree {
  void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;
using XPathContext = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// Initialises the XML library for one action and cleans it up when it ends.
class XmlLibraryScope {
 public:
  XmlLibraryScope();
  ~XmlLibraryScope();
  XmlLibraryScope(const XmlLibraryScope&) = delete;
  XmlLibraryScope& operator=(const XmlLibraryScope&) = delete;
};

// Whether the file is there, reached by the path walk (a link another account planted
// on the way is not followed); otherwise writes "cannot access" to err.
bool installXmlAccessible(const std::string& file, std::ostream& err);

// Parses the file with errors and warnings silenced, without network access, DTD
// loading or external entities; writes "failed to parse" to err and returns null on
// failure. textSize, when given, is set to the size of the text parsed.
XmlDoc parseInstallXml(const std::string& file, std::ostream& err, std::size_t* textSize = nullptr);

// "failed to parse \"<file>\"" and a line end on err, for a file that cannot be parsed
// or is damaged; returns 1.
int reportUnparsable(const std::string& file, std::ostream& err);

// Evaluates the expression; writes "cannot evaluate the expression" to err and
// returns null when there is no result.
XPathObject evaluateInstallXPath(xmlXPathContextPtr context, const std::string& expression, std::ostream& err);

// The node a node-set entry stands for: a namespace node is replaced by its element.
xmlNodePtr selectedNode(xmlNodePtr node);

// "nothing found for \"<expression>\"" and a line end on err; returns 1.
int reportNothingFound(const std::string& expression, std::ostream& err);

}  // namespace velmora::configure
