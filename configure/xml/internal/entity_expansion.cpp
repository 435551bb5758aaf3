#include "configure/xml/internal/entity_expansion.h"

#include <algorithm>

#include <libxml/entities.h>

namespace velmora::configure {
namespace {

// Deeper than any chain of entities the parser accepts; a chain past it yields nothing
// more here, as the parser itself would have refused it.
constexpr int kMaxEntityDepth = 64;
// Marks an entity whose text is being counted: a reference back to it yields nothing.
constexpr std::uint64_t kCounting = UINT64_MAX;

}  // namespace

std::uint64_t entityYieldBound(std::size_t fileSize) {
  constexpr std::uint64_t kMost = std::uint64_t{64} << 20;
  return std::min<std::uint64_t>(kMost, std::uint64_t{16} * fileSize);
}

std::uint64_t EntityYield::below(const xmlNode* node, bool withAttributes) {
  std::uint64_t total = 0;
  if (withAttributes && node->type == XML_ELEMENT_NODE) {
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      total = capped(total + below(reinterpret_cast<const xmlNode*>(attribute)));
    }
  }
  for (const xmlNode* child = node->children; child != nullptr && total <= limit_; child = child->next) {
    if (child->type == XML_ENTITY_REF_NODE)
      total = capped(total + entityText(child, 0));
    else if (child->type == XML_ELEMENT_NODE)
      total = capped(total + below(child, withAttributes));
  }
  return total;
}

std::uint64_t EntityYield::entityText(const xmlNode* reference, int depth) {
  // Found as the library's content calls find it.
  const xmlEntity* entity = xmlGetDocEntity(reference->doc, reference->name);
  if (entity == nullptr || depth > kMaxEntityDepth) return 0;
  const auto [known, added] = entities_.try_emplace(entity, kCounting);
  if (!added) return known->second == kCounting ? 0 : known->second;
  const std::uint64_t text = listText(entity->children, depth + 1);
  entities_[entity] = text;
  return text;
}

std::uint64_t EntityYield::listText(const xmlNode* first, int depth) {
  std::uint64_t total = 0;
  for (const xmlNode* node = first; node != nullptr && total <= limit_; node = node->next) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (node->content != nullptr) total = capped(total + static_cast<std::uint64_t>(xmlStrlen(node->content)));
        break;
      case XML_ENTITY_REF_NODE:
        total = capped(total + entityText(node, depth));
        break;
      case XML_ELEMENT_NODE:
        total = capped(total + listText(node->children, depth));
        break;
      default:
        break;
    }
  }
  return total;
}

}  // namespace velmora::configure
