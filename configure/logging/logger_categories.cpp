// The logger XML's part of the logging control, through libxml2.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <ostream>

#include "configure/files/component_file.h"
#include "configure/logging/logging_editors.h"

namespace velmora::configure {
namespace fs = std::filesystem;
namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

}  // namespace

bool setLoggerCategories(bool enable, const std::string& installDir, std::ostream& err) {
  const fs::path path = fs::path(installDir) / "etc/trelvik-logger-cl.xml";
  std::optional<std::string> text;
  if (!readComponentFileToEdit(path, text, err)) return false;
  if (!text) return true;
  // Quiet, and never reaching out: no network, no DTD loaded, no entity substituted.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  const std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(text->data(), static_cast<int>(text->size()), nullptr, nullptr, options));
  if (!doc) return true;  // not XML: left as it is
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return true;
  const char* value = enable ? "trace" : "info";
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!named(child, "category") && !named(child, "root")) continue;
    for (xmlNode* priority = child->children; priority != nullptr; priority = priority->next) {
      if (!named(priority, "priority")) continue;
      // Removed and added again: the value becomes the element's last attribute.
      xmlUnsetProp(priority, xmlText("value"));
      xmlNewProp(priority, xmlText("value"), xmlText(value));
      break;
    }
  }
  xmlChar* dumped = nullptr;
  int size = 0;
  xmlDocDumpFormatMemory(doc.get(), &dumped, &size, 1);
  const std::unique_ptr<xmlChar, XmlFree> owned(dumped);
  if (dumped == nullptr) {
    err << "failed to write " << path.string() << ": the document could not be serialised\n";
    return false;
  }
  return replaceComponentFile(path, std::string(reinterpret_cast<const char*>(dumped), static_cast<size_t>(size)), err);
}

}  // namespace velmora::configure
