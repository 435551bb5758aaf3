#include "configure/xml/internal/install_xml_document.h"

#include <sys/stat.h>

#include <climits>
#include <ostream>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "agent/fs/file_text.h"
#include "agent/fs/path_walk.h"

namespace velmora::configure {
namespace {

// Errors and warnings silenced, no network access. Entities are not substituted and
// no DTD is loaded, so nothing outside the file is ever read.
constexpr int kParseOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;

// Refuses every external resource (DTD, entity) the library might try to load.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void ignoreGenericError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

xmlExternalEntityLoader previousLoader = nullptr;

}  // namespace

XmlLibraryScope::XmlLibraryScope() {
  xmlInitParser();
  previousLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(refuseExternalEntity);
  // The tool's own messages say what failed; the library's texts would only repeat it.
  xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
}

XmlLibraryScope::~XmlLibraryScope() {
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  xmlSetGenericErrorFunc(nullptr, nullptr);
  xmlSetExternalEntityLoader(previousLoader);
  xmlCleanupParser();
}

bool installXmlAccessible(const std::string& file, std::ostream& err) {
  // Reached as the read will reach it: a link planted on the way is not followed.
  struct stat status {};
  if (agent::holdEntry(file, status)) return true;
  err << "cannot access \"" << file << "\"\n";
  return false;
}

XmlDoc parseInstallXml(const std::string& file, std::ostream& err, std::size_t* textSize) {
  // Read in process, as a regular file of bounded size (a FIFO never waited on), and
  // parsed from memory: the entity loader, which refuses everything, is then never
  // asked for the document itself.
  std::string text;
  XmlDoc doc;
  static_assert(agent::kMaxConfigFileSize <= INT_MAX, "the parser takes an int size");
  if (agent::readBoundedFile(file, text)) {
    doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), file.c_str(), nullptr, kParseOptions));
  }
  if (!doc) reportUnparsable(file, err);
  if (textSize != nullptr) *textSize = text.size();
  return doc;
}

int reportUnparsable(const std::string& file, std::ostream& err) {
  err << "failed to parse \"" << file << "\"\n";
  return 1;
}

XPathObject evaluateInstallXPath(xmlXPathContextPtr context, const std::string& expression, std::ostream& err) {
  XPathObject result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context));
  if (!result) err << "cannot evaluate the expression \"" << expression << "\"\n";
  return result;
}

xmlNodePtr selectedNode(xmlNodePtr node) {
  // In a node-set, a namespace node's next field points to the element it belongs to.
  if (node != nullptr && node->type == XML_NAMESPACE_DECL)
    return reinterpret_cast<xmlNodePtr>(reinterpret_cast<xmlNsPtr>(node)->next);
  return node;
}

int reportNothingFound(const std::string& expression, std::ostream& err) {
  err << "nothing found for \"" << expression << "\"\n";
  return 1;
}

}  // namespace velmora::configure
