// -w: sets the nodes an XPath expression selects and replaces the installation XML.
#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include <libxml/entities.h>
#include <libxml/xpath.h>

#include "agent/fs/atomic_file.h"
#include "agent/host/ascii_text.h"
#include "agent/host/utf8_text.h"
#include "configure/xml/install_xml.h"
#include "configure/xml/internal/install_xml_document.h"
#include "configure/xml/xpath_assignment.h"

namespace velmora::configure {
namespace {

using agent::AtomicReplaceStep;

// Setting an element or an attribute replaces its children.
bool replacesChildren(xmlNodePtr node) { return node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE; }

// Whether XML 1.0 allows the character in a document.
bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the value can stand in the file: the library writes bytes that are not
// UTF-8 as they are and characters XML does not allow as references, and either
// leaves a file no parser reads.
bool isXmlText(const std::string& value) {
  const std::optional<std::u32string> code = agent::decodeUtf8(value);
  return code && std::all_of(code->begin(), code->end(), isXmlChar);
}

std::string nodePath(xmlNodePtr node) {
  xmlChar* path = xmlGetNodePath(node);
  std::string text = path != nullptr ? reinterpret_cast<const char*>(path) : "";
  xmlFree(path);
  return text;
}

// Why the node cannot take the value, or nothing when it can. A comment or a
// processing instruction is written as the value stands, so a value that would end
// it early (or make no comment at all) is refused rather than turned into markup.
std::optional<std::string> refusal(xmlNodePtr node, const std::string& value) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return std::nullopt;
    case XML_COMMENT_NODE:
      if (value.find("--") == std::string::npos && !value.ends_with('-')) return std::nullopt;
      return "a comment cannot hold \"--\" or end with \"-\": \"" + nodePath(node) + "\" is not set";
    case XML_PI_NODE:
      if (value.find("?>") == std::string::npos) return std::nullopt;
      return "a processing instruction cannot hold \"?>\": \"" + nodePath(node) + "\" is not set";
    default:  // the document node and the like hold no content of their own
      return "cannot set the content of \"" + nodePath(node) + "\"";
  }
}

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
    case AtomicReplaceStep::Stat:
      call = "stat()";
      break;
    case AtomicReplaceStep::Create:
      call = "mkstemp()";
      break;
    case AtomicReplaceStep::Write:
      call = "xmlDocDump()";
      break;
    case AtomicReplaceStep::Sync:
      call = "fsync()";
      break;
    case AtomicReplaceStep::Chown:
      call = "fchown()";
      break;
    case AtomicReplaceStep::Chmod:
      call = "fchmod()";
      break;
    case AtomicReplaceStep::Close:
      call = "fclose()";
      break;
    case AtomicReplaceStep::Rename:
      call = "rename()";
      break;
  }
  std::string message = std::string(call) + " has failed";
  if (failure.error != 0) message += std::string(": ") + std::strerror(failure.error);
  return message;
}

// Replaces the file with the document (mode 0600); a failure leaves the old file.
bool saveInstallXml(xmlDocPtr doc, const std::string& file, std::ostream& err) {
  xmlChar* dumped = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &dumped, &size);
  bool saved = false;
  if (dumped == nullptr || size < 0) {
    err << "xmlDocDump() has failed: " << std::strerror(ENOMEM) << '\n';
  } else {
    try {
      agent::replaceFileAtomically(file,
                                   std::string_view(reinterpret_cast<const char*>(dumped), static_cast<size_t>(size)),
                                   {.keepMode = false});
      saved = true;
    } catch (const agent::AtomicReplaceError& failure) {
      err << stepMessage(failure) << '\n';
    }
  }
  xmlFree(dumped);
  if (!saved) err << "failed updating file: \"" << file << "\"\n";
  return saved;
}

}  // namespace

int writeInstallXml(const std::string& file, const std::string& expression, const std::string& value,
                    std::ostream& err) {
  if (!installXmlAccessible(file, err)) return 1;
  if (!isXmlText(value)) {
    err << "the value is not UTF-8 text that XML can hold\n";
    return 1;
  }
  XmlLibraryScope library;
  const XmlDoc doc = parseInstallXml(file, err);
  if (!doc) return 1;
  const XPathContext context(xmlXPathNewContext(doc.get()));
  if (!context) {
    err << "cannot parse the doc\n";
    return 1;
  }
  XPathObject result = evaluateInstallXPath(context.get(), expression, err);
  if (!result) return 1;
  if (result->type != XPATH_NODESET || result->nodesetval == nullptr || result->nodesetval->nodeNr == 0) {
    return reportNothingFound(expression, err);
  }
  const std::vector<xmlNodePtr> nodes = nodesToSet(result->nodesetval);
  for (xmlNodePtr node : nodes) {
    if (const std::optional<std::string> reason = refusal(node, value)) {
      err << *reason << '\n';
      return 1;
    }
  }
  // Setting a node frees the nodes below it, which the result may still list (and its
  // release reads): release it first.
  result.reset();
  for (xmlNodePtr node : nodes) setLiteralContent(node, value);
  return saveInstallXml(doc.get(), file, err) ? 0 : 1;
}

int handleXPathWrite(const ToolOptions& options, const ToolStreams& streams) {
  const std::optional<XPathAssignment> assignment = splitXPathAssignment(options.xpathArgument.value_or(""));
  if (!assignment) return 1;
  return writeInstallXml(options.installXml.value_or(""), agent::trimSpace(assignment->path), assignment->value,
                         streams.err);
}

}  // namespace velmora::configure
