#pragma once
// What entity references in a parsed installation XML yield once substituted. The
// parse keeps references as nodes; the library's content calls substitute them, so a
// small file of one large entity used many times would yield gigabytes. This counts
// the yield without building it.
#include <cstddef>
#include <cstdint>
#include <map>

#include <libxml/tree.h>

namespace velmora::configure {

// The most that entity substitution may yield for a file of fileSize bytes: 16 times the
// file, and never past 64 MiB. The product's installation XML holds a few short
// entities at most; past this a file is damaged.
std::uint64_t entityYieldBound(std::size_t fileSize);

class EntityYield {
 public:
  // Counts at most limit + 1 bytes in all: past limit, the exact figure is not needed.
  explicit EntityYield(std::uint64_t limit) : limit_(limit) {}

  // The bytes that the entity references below the node (its children, an
  // attribute's value, an element's attributes when withAttributes) add to its text
  // content; at most limit + 1.
  std::uint64_t below(const xmlNode* node, bool withAttributes = false);

 private:
  // All the text an entity's content yields, its own references substituted.
  std::uint64_t entityText(const xmlNode* reference, int depth);
  // All the text of a node list, references substituted.
  std::uint64_t listText(const xmlNode* first, int depth);
  std::uint64_t capped(std::uint64_t bytes) const { return bytes > limit_ ? limit_ + 1 : bytes; }

  std::uint64_t limit_;
  std::map<const xmlEntity*, std::uint64_t> entities_;
};

}  // namespace velmora::configure
