// -w: sets the nodes an XPath expression selects and replaces the installation XML.
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

#include <libxml/entities.h>
#include <libxml/xpath.h>

#include "agent/host/atomic_file.h"
#include "configure/install_xml.h"
#include "configure/install_xml_document.h"

namespace velmora::configure {
namespace {

using agent::AtomicReplaceStep;

// Setting an element or an attribute replaces its children; a document node is left as it is.
bool replacesChildren(xmlNodePtr node) { return node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE; }

// The nodes to set, in document order. A node inside the children of another
// selected node is left out: setting that node frees it. An attribute of a selected
// element stays, since setting an element replaces its children only.
std::vector<xmlNodePtr> nodesToSet(xmlNodeSetPtr nodes) {
  std::set<xmlNodePtr> selected;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    const xmlNodePtr node = selectedNode(nodes->nodeTab[i]);
    if (replacesChildren(node)) selected.insert(node);
  }
  std::vector<xmlNodePtr> out;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    const xmlNodePtr node = selectedNode(nodes->nodeTab[i]);
    xmlNodePtr ancestor = node->type == XML_ATTRIBUTE_NODE ? node->parent->parent : node->parent;
    bool inside = false;
    for (; ancestor != nullptr && !inside; ancestor = ancestor->parent) inside = selected.contains(ancestor);
    if (!inside) out.push_back(node);
  }
  return out;
}

// Sets the node's content to the value as literal text. The library reads entity
// references in the content of elements and attributes, so the value is escaped
// for them; text, comment and similar nodes take it as it stands.
void setLiteralContent(xmlNodePtr node, const std::string& value) {
  const auto* text = reinterpret_cast<const xmlChar*>(value.c_str());
  if (replacesChildren(node)) {
    xmlChar* escaped = xmlEncodeSpecialChars(node->doc, text);
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
  } else {
    xmlNodeSetContent(node, text);
  }
}

std::string stepMessage(const agent::AtomicReplaceError& failure) {
  const char* call = "";
  switch (failure.step) {
    case AtomicReplaceStep::Stat: call = "stat()"; break;
    case AtomicReplaceStep::Create: call = "mkstemp()"; break;
    case AtomicReplaceStep::Write: call = "xmlDocDump()"; break;
    case AtomicReplaceStep::Sync: call = "fsync()"; break;
    case AtomicReplaceStep::Chown: call = "fchown()"; break;
    case AtomicReplaceStep::Chmod: call = "fchmod()"; break;
    case AtomicReplaceStep::Close: call = "fclose()"; break;
    case AtomicReplaceStep::Rename: call = "rename()"; break;
  }
  std::string message = std::string(call) + " has failed";
  if (failure.error != 0) message += std::string(": ") + std::strerror(failure.error);
  return message;
}

// Replaces the file with the document (mode 0600); a failure leaves the old file.
bool saveInstallXml(xmlDocPtr doc, const std::string& file) {
  xmlChar* dumped = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &dumped, &size);
  bool saved = false;
  if (dumped == nullptr || size < 0) {
    std::cerr << "xmlDocDump() has failed: " << std::strerror(ENOMEM) << '\n';
  } else {
    try {
      agent::replaceFileAtomically(file, std::string_view(reinterpret_cast<const char*>(dumped), static_cast<size_t>(size)),
                                   {.keepMode = false});
      saved = true;
    } catch (const agent::AtomicReplaceError& failure) {
      std::cerr << stepMessage(failure) << '\n';
    }
  }
  xmlFree(dumped);
  if (!saved) std::cerr << "failed updating file: \"" << file << "\"\n";
  return saved;
}

}  // namespace

int writeInstallXml(const std::string& file, const std::string& expression, const std::string& value) {
  if (!installXmlAccessible(file)) return 1;
  XmlLibraryScope library;
  const XmlDoc doc = parseInstallXml(file);
  if (!doc) return 1;
  const XPathContext context(xmlXPathNewContext(doc.get()));
  if (!context) {
    std::cerr << "cannot parse the doc\n";
    return 1;
  }
  const XPathObject result = evaluateInstallXPath(context.get(), expression);
  if (!result) return 1;
  if (result->type != XPATH_NODESET || result->nodesetval == nullptr || result->nodesetval->nodeNr == 0) {
    return reportNothingFound(expression);
  }
  for (xmlNodePtr node : nodesToSet(result->nodesetval)) setLiteralContent(node, value);
  return saveInstallXml(doc.get(), file) ? 0 : 1;
}

}  // namespace velmora::configure
