// -r: prints what an XPath expression selects in the installation XML.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>

#include <libxml/xpath.h>

#include "agent/host/ascii_text.h"
#include "configure/action/result_output.h"
#include "configure/xml/install_xml.h"
#include "configure/xml/internal/entity_expansion.h"
#include "configure/xml/internal/install_xml_document.h"

namespace velmora::configure {
namespace {

struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

std::string textOf(const XmlText& text) { return text ? reinterpret_cast<const char*>(text.get()) : ""; }

// Prints one node of a node-set result: with fullPath its path and "=" first, then
// its trimmed text content and a line end (nothing at all for empty content
// without fullPath).
void printInstallXmlNode(std::ostream& out, xmlNodePtr node, bool fullPath) {
  if (fullPath) out << textOf(XmlText(xmlGetNodePath(node))) << '=';
  const std::string content = agent::trimSpace(textOf(XmlText(xmlNodeGetContent(node))));
  if (!content.empty())
    out << content << '\n';
  else if (fullPath)
    out << '\n';
}

// What the entities of one -r run may yield in all, over the document and the nodes
// printed; past it the file is damaged and nothing is printed.
struct EntityBudget {
  explicit EntityBudget(std::uint64_t bound) : bound(bound), yield(bound) {}
  // Whether the node's content, added to what was printed, stays within the bound.
  bool takes(const xmlNode* node) {
    printed = std::min(printed + yield.below(node), bound + 1);
    return printed <= bound;
  }
  std::uint64_t bound;
  EntityYield yield;
  std::uint64_t printed = 0;
};

// Prints the result by its kind; 1 for an empty node-set, kinds it cannot print and
// nodes whose entities would yield past the budget.
int printResult(xmlXPathObjectPtr result, const std::string& expression, bool fullPath, EntityBudget& budget,
                const std::string& file, const ToolStreams& streams) {
  std::ostringstream text;
  switch (result->type) {
    case XPATH_NODESET: {
      const xmlNodeSetPtr nodes = result->nodesetval;
      if (nodes == nullptr || nodes->nodeNr == 0) return reportNothingFound(expression, streams.err);
      for (int i = 0; i < nodes->nodeNr; ++i) {
        const xmlNodePtr node = selectedNode(nodes->nodeTab[i]);
        if (!budget.takes(node)) return reportUnparsable(file, streams.err);
        printInstallXmlNode(text, node, fullPath);
      }
      break;
    }
    case XPATH_BOOLEAN:
      text << (result->boolval != 0 ? "true" : "false") << '\n';
      break;
    case XPATH_NUMBER:
      text << result->floatval << '\n';
      break;
    case XPATH_STRING:
      text << (result->stringval != nullptr ? reinterpret_cast<const char*>(result->stringval) : "") << '\n';
      break;
    default:
      return reportNothingFound(expression, streams.err);
  }
  return endWithResult(streams.out, streams.err, text.str());
}

}  // namespace

int runXPathRead(const std::string& expression, const std::string& file, bool fullPath, const ToolStreams& streams) {
  if (!installXmlAccessible(file, streams.err)) return 1;
  XmlLibraryScope library;
  std::size_t size = 0;
  const XmlDoc doc = parseInstallXml(file, streams.err, &size);
  if (!doc) return 1;
  // Checked before the expression runs: its string values substitute entities too.
  EntityBudget budget(entityYieldBound(size));
  if (budget.yield.below(reinterpret_cast<const xmlNode*>(doc.get()), true) > budget.bound)
    return reportUnparsable(file, streams.err);
  const XPathContext context(xmlXPathNewContext(doc.get()));
  if (!context) return 1;
  const XPathObject result = evaluateInstallXPath(context.get(), expression, streams.err);
  if (!result) return 1;
  return printResult(result.get(), expression, fullPath, budget, file, streams);
}

int handleXPathRead(const ToolOptions& options, const ToolStreams& streams) {
  return runXPathRead(options.xpathArgument.value_or(""), options.installXml.value_or(""), options.xmlFullPath,
                      streams);
}

}  // namespace velmora::configure
