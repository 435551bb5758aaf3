// The logger XML's part of the logging control, through libxml2.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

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

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The serialised document, collected up to a bound; a write past it fails the save.
struct BoundedDump {
  std::string text;
  size_t bound;
  bool past = false;
};

int writeWithinBound(void* context, const char* buffer, int size) {
  auto* dump = static_cast<BoundedDump*>(context);
  if (size < 0 || static_cast<size_t>(size) > dump->bound - dump->text.size()) {
    dump->past = true;
    return -1;
  }
  dump->text.append(buffer, static_cast<size_t>(size));
  return size;
}

// The document indented, as the library's formatted dump writes it; false, with past
// set when the text would pass the bound (it is never built past it).
bool dumpWithinBound(xmlDoc* doc, BoundedDump& dump) {
  xmlSaveCtxtPtr save = xmlSaveToIO(writeWithinBound, nullptr, &dump, nullptr, XML_SAVE_FORMAT | XML_SAVE_AS_XML);
  if (save == nullptr) return false;
  const long written = xmlSaveDoc(save, doc);
  return xmlSaveClose(save) >= 0 && written >= 0 && !dump.past;
}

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
  BoundedDump dump{.text = {}, .bound = componentRewriteBound(text->size())};
  if (!dumpWithinBound(doc.get(), dump)) {
    if (dump.past) return true;  // damaged: its rewrite would be far larger than the file
    reportComponentWriteFailure(path, "the document could not be serialised", err);
    return false;
  }
  return replaceComponentFile(path, dump.text, err);
}

}  // namespace velmora::configure
