#include "agent/settings/store/internal/store_document.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "agent/host/ascii_text.h"
#include "agent/settings/store/internal/store_flatten.h"
#include "agent/settings/store/internal/store_schema.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

constexpr std::string_view kAppend = "-";
constexpr std::string_view kSchema = "schema";
constexpr std::string_view kTimestamp = "timestamp";
constexpr std::string_view kVersion = "version";

// The bytes a JSON string cannot hold as they stand: all but printable ASCII, the
// quote and the backslash.
constexpr auto kEscaped = [] {
  std::array<unsigned char, 256> escaped{};
  for (std::size_t c = 0; c < escaped.size(); ++c) escaped[c] = c < 0x20 || c >= 0x7f || c == '"' || c == '\\';
  return escaped;
}();

struct Entry {
  std::string_view path;
  const SettingValue* value;
};
using Iterator = std::vector<Entry>::const_iterator;
struct Range {
  Iterator begin, end;
  bool empty() const { return begin == end; }
};

bool isUserConfig(const std::string& path) {
  return path == userConfigPrefix() || isChildPath(userConfigPrefix(), path);
}

std::string quotedName(std::string_view path) { return "\"" + std::string(path) + "\""; }

// An array index as JSON pointers write it: "0", or decimal digits without a leading
// zero. A value beyond 64 bits saturates (the padding check refuses it anyway).
bool parseArrayIndex(std::string_view name, uint64_t& index) {
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return false;
  if (!allDigits(name)) return false;
  if (std::from_chars(name.data(), name.data() + name.size(), index).ec != std::errc{}) {
    index = std::numeric_limits<uint64_t>::max();
  }
  return true;
}

void checkPlaceable(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    throw std::runtime_error("the setting path " + quotedName(path) + " does not begin with \"/\"");
  }
  if (path.find("//") != std::string_view::npos || path.back() == '/') {
    throw std::runtime_error("the setting path " + quotedName(path) + " has an empty component");
  }
}

// The length of the common prefix of two texts of at least length bytes, compared
// eight bytes at a time: neighbouring paths of a store share long prefixes.
std::size_t commonPrefixLength(const char* a, const char* b, std::size_t length) {
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) {
      const uint64_t differ = x ^ y;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      return at + static_cast<std::size_t>(bit / 8);
    }
  }
  while (at < length && a[at] == b[at]) ++at;
  return at;
}

// Paths in the order of their components, each compared by bytes: "/a/b" before
// "/a-b", as the document lists member "a" before member "a-b". A node's entries are
// then contiguous, its own entry first.
bool componentOrder(const Entry& a, const Entry& b) {
  const std::size_t common = std::min(a.path.size(), b.path.size());
  const std::size_t at = commonPrefixLength(a.path.data(), b.path.data(), common);
  if (at == common) return a.path.size() < b.path.size();
  const auto rank = [](char c) { return c == '/' ? -1 : static_cast<int>(static_cast<unsigned char>(c)); };
  return rank(a.path[at]) < rank(b.path[at]);
}

// The rank of a path's byte at depth in component order: the end of the path first,
// then "/", then the other bytes in their order.
unsigned rankAt(const Entry& entry, std::size_t depth) {
  if (depth >= entry.path.size()) return 0;
  const auto c = static_cast<unsigned char>(entry.path[depth]);
  return c == '/' ? 1 : c + 2u;
}

// Sorts in component order, byte by byte from the front (a radix sort): each path's
// bytes are read about once, where comparisons would read the long common prefixes
// of a store's paths again and again.
void radixSortByComponents(std::vector<Entry>& entries) {
  constexpr std::size_t kSmall = 64;  // ranges this small are sorted by comparison
  std::vector<Entry> scratch(entries.size());
  struct Task {
    std::size_t begin, end, depth;
  };
  std::vector<Task> tasks{{0, entries.size(), 0}};
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(task.begin);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(task.end);
    if (task.end - task.begin < kSmall) {
      std::sort(first, last, componentOrder);
      continue;
    }
    std::array<std::size_t, 258> count{};
    for (auto it = first; it != last; ++it) ++count[rankAt(*it, task.depth)];
    const unsigned shared = rankAt(*first, task.depth);
    if (count[shared] == task.end - task.begin) {  // one byte for all: look at the next
      if (shared != 0) tasks.push_back({task.begin, task.end, task.depth + 1});
      continue;
    }
    std::array<std::size_t, 258> next{};
    for (std::size_t rank = 0, at = task.begin; rank < count.size(); ++rank) {
      next[rank] = at;
      if (rank != 0 && count[rank] > 1) tasks.push_back({at, at + count[rank], task.depth + 1});
      at += count[rank];
    }
    for (auto it = first; it != last; ++it) scratch[next[rankAt(*it, task.depth)]++] = *it;
    std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(task.begin),
              scratch.begin() + static_cast<std::ptrdiff_t>(task.end), first);
  }
}

// Sorts in component order. A store loaded from its document iterates in document
// order, which is component order but for array elements from "10" on and the
// entries changed since: a few ascending runs, merged pairwise in a few sequential
// passes. Entries in any other order go to the radix sort.
void sortByComponents(std::vector<Entry>& entries) {
  constexpr std::size_t kMaxRuns = 64;
  std::vector<std::size_t> runs{0};  // where each ascending run begins
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (componentOrder(entries[i - 1], entries[i])) continue;
    runs.push_back(i);
    if (runs.size() > kMaxRuns) {
      radixSortByComponents(entries);
      return;
    }
  }
  runs.push_back(entries.size());
  std::vector<Entry> merged;
  while (runs.size() > 2) {
    merged.resize(entries.size());
    std::vector<std::size_t> next{0};
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
      const auto at = [&entries](std::size_t i) { return entries.begin() + static_cast<std::ptrdiff_t>(i); };
      const std::size_t end = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
      std::merge(at(runs[r]), at(runs[r + 1]), at(runs[r + 1]), at(end),
                 merged.begin() + static_cast<std::ptrdiff_t>(runs[r]), componentOrder);
      next.push_back(end);
    }
    entries.swap(merged);
    runs.swap(next);
  }
}

// Where the loader meets a place of the document, and at which depth: an object or
// array reached as a member of a node is walked one level deeper (an array's elements
// each as a node of their own), the members of a node stay at its depth. So a path of
// objects loads down to the limit's count of components, nested arrays deeper.
struct Reach {
  bool member;
  int depth;
  // The place of a child, this place holding an array when array is set.
  Reach child(bool array) const {
    if (!member) return {true, depth};
    return {!array, depth + 1};
  }
};
constexpr Reach kTopMember{true, 0};  // a member of the top level, walked at depth 0

// The children of a node whose path is the first length bytes of each entry, into
// children. A child's entries are contiguous (component order), so where they end is
// found by galloping: a few probes for a child of thousands of entries.
struct Child {
  std::string_view name;
  Range entries;
};
void childrenOf(Range entries, std::size_t length, std::vector<Child>& children) {
  children.clear();
  for (Iterator it = entries.begin; it != entries.end;) {
    const std::string_view rest = it->path.substr(length + 1);
    const std::string_view name = rest.substr(0, rest.find('/'));
    const std::size_t end = length + 1 + name.size();
    const auto within = [&](const Entry& e) {
      return e.path.size() >= end && (e.path.size() == end || e.path[end] == '/') &&
             commonPrefixLength(e.path.data() + length + 1, name.data(), name.size()) == name.size();
    };
    // within holds for it and the entries after it up to the child's end.
    std::size_t step = 1;
    Iterator low = it;  // within
    Iterator high = entries.end;
    while (static_cast<std::size_t>(entries.end - low) > step) {
      const Iterator probe = low + static_cast<std::ptrdiff_t>(step);
      if (!within(*probe)) {
        high = probe;
        break;
      }
      low = probe;
      step *= 2;
    }
    const Iterator stop = std::partition_point(low + 1, high, within);
    children.push_back({name, {it, stop}});
    it = stop;
  }
}
std::vector<Child> childrenOf(Range entries, std::size_t length) {
  std::vector<Child> children;
  childrenOf(entries, length, children);
  return children;
}

// The document text, written through a cursor into room made a step at a time: the
// bytes beyond those written are never touched, and a byte costs no capacity check of
// its own.
class Output {
 public:
  explicit Output(std::size_t estimate) { text_.reserve(estimate); }

  Output& operator+=(char c) {
    *room(1) = c;
    ++used_;
    return *this;
  }
  Output& operator+=(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  // A text in quotes, followed by one more byte unless more is 0.
  void quoted(std::string_view text, char more) {
    char* at = room(text.size() + 3);
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    if (more != 0) *at++ = more;
    used_ = static_cast<std::size_t>(at - text_.data());
  }

  std::string take() && {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  static constexpr std::size_t kStep = 64 * 1024;
  char* room(std::size_t n) {
    if (text_.size() - used_ < n) text_.resize(std::max(used_ + n, std::min(text_.capacity(), text_.size() + kStep)));
    return text_.data() + used_;
  }

  std::string text_;
  std::size_t used_ = 0;
};

// Writes the document; shape errors are thrown at once, the errors the JSON library
// raises later (schema placement, then serialising) are kept for the end, so the
// same fault is reported as when the document was built first.
class DocumentWriter {
 public:
  explicit DocumentWriter(Output& out) : out_(out) {}

  void root(Range entries, int64_t timestamp) {
    const std::vector<Child> children = childrenOf(entries, 0);
    out_ += '{';
    bool first = true;
    bool schemaDone = false;
    const auto schemaHere = [&](const Child* schema) {
      separate(first);
      name(kSchema);
      schemaMember(schema, timestamp);
      schemaDone = true;
    };
    for (const Child& child : children) {
      if (!schemaDone && child.name >= kSchema) {
        if (child.name == kSchema) {
          schemaHere(&child);
          continue;
        }
        schemaHere(nullptr);
      }
      separate(first);
      name(child.name);
      node(child.entries, child.entries, 1 + child.name.size(), true, kTopMember);
    }
    if (!schemaDone) schemaHere(nullptr);
    out_ += '}';
  }

  // The error the library would have raised once the document was built, if any.
  std::optional<std::string> libraryError() const { return schemaError_ ? schemaError_ : textError_; }

 private:
  // One node. shape holds every entry at or below the node's path and fixes its form;
  // emit holds those written here (fewer in an element appended through "-", which
  // holds the one entry that placed it). Nothing is written when write is false.
  void node(Range shape, Range emit, std::size_t length, bool write, Reach reach) {
    if (reach.depth >= kSettingsDepthLimit) {
      // The loader stops here: what is below would be dropped by the next load.
      throw std::runtime_error("the setting " + quotedName(shape.begin->path) + " is nested deeper than the " +
                               std::to_string(kSettingsDepthLimit) + " levels the store loads");
    }
    if (shape.end - shape.begin == 1 && shape.begin->path.size() == length) {  // a setting, nothing below
      if (write) value(*emit.begin->value);
      return;
    }
    const bool ownShape = !shape.empty() && shape.begin->path.size() == length;
    const Range shapeBelow{ownShape ? shape.begin + 1 : shape.begin, shape.end};
    const bool ownEmit = !emit.empty() && emit.begin->path.size() == length;
    const Range emitBelow{ownEmit ? emit.begin + 1 : emit.begin, emit.end};
    // The children go in this level's buffer: a depth-first walk uses one per level.
    const Level level(*this);
    std::vector<Child>& children = level.children;
    childrenOf(shapeBelow, length, children);
    const std::string_view path = shape.begin->path.substr(0, length);
    if (ownShape && !shape.begin->value->isNull && !children.empty()) {
      throw std::runtime_error("the setting " + quotedName(path) + " holds a value and has settings below it");
    }
    if (emitBelow.empty()) {
      if (write) value(*emit.begin->value);
      return;
    }

    bool object = false;
    std::size_t indexed = 0;
    uint64_t maxIndex = 0;
    for (const Child& child : children) {
      uint64_t index = 0;
      if (parseArrayIndex(child.name, index)) {
        ++indexed;
        maxIndex = std::max(maxIndex, index);
      } else if (child.name != kAppend) {
        object = true;
      }
    }
    // Distinct indices up to maxIndex: the rest of the array are nulls.
    const uint64_t padding = indexed == 0 ? 0 : maxIndex - (indexed - 1);
    if (!object && padding > kMaxArrayPadding) {
      throw std::runtime_error("the array at " + quotedName(path) + " would be padded with " + std::to_string(padding) +
                               " nulls (at most " + std::to_string(kMaxArrayPadding) + ")");
    }

    std::vector<Child> fewer;
    const bool whole = emit.begin == shape.begin && emit.end == shape.end;
    const std::vector<Child>& emitted = whole ? children : (fewer = childrenOf(emitBelow, length));
    // The entries of the shape range below the child that an emitted child names.
    const auto shapeOf = [&children, whole](const Child& child) {
      if (whole) return child.entries;
      return std::lower_bound(children.begin(), children.end(), child.name,
                              [](const Child& c, std::string_view n) { return c.name < n; })
          ->entries;
    };
    if (object) {
      if (write) out_ += '{';
      bool first = true;
      for (const Child& child : emitted) {
        if (write) {
          separate(first);
          name(child.name);
        }
        node(shapeOf(child), child.entries, length + 1 + child.name.size(), write, reach.child(false));
      }
      if (write) out_ += '}';
      return;
    }

    std::vector<std::pair<uint64_t, const Child*>> elements;
    const Child* appended = nullptr;
    for (const Child& child : emitted) {
      uint64_t index = 0;
      if (parseArrayIndex(child.name, index)) {
        elements.emplace_back(index, &child);
      } else {
        appended = &child;
      }
    }
    std::sort(elements.begin(), elements.end());
    if (write) out_ += '[';
    bool first = true;
    uint64_t next = 0;
    for (const auto& [index, child] : elements) {
      for (; next < index; ++next) {
        if (write) {
          separate(first);
          out_ += "null";
        }
      }
      if (write) separate(first);
      node(shapeOf(*child), child->entries, length + 1 + child->name.size(), write, reach.child(true));
      next = index + 1;
    }
    if (appended != nullptr) {
      const Range dashShape = shapeOf(*appended);
      for (Iterator it = appended->entries.begin; it != appended->entries.end; ++it) {
        if (write) separate(first);
        node(dashShape, {it, it + 1}, length + 1 + kAppend.size(), write, reach.child(true));
      }
    }
    if (write) out_ += ']';
  }

  // The member "schema" of the top level: the one the entries make, with "timestamp"
  // and "version" in place of theirs.
  void schemaMember(const Child* schema, int64_t timestamp) {
    const std::size_t length = 1 + kSchema.size();
    std::vector<Child> children;
    if (schema != nullptr) {
      node(schema->entries, schema->entries, length, false, kTopMember);  // the shape checks
      const Range entries = schema->entries;
      const bool own = entries.begin->path.size() == length;
      children = childrenOf({own ? entries.begin + 1 : entries.begin, entries.end}, length);
      const bool array = !children.empty() && std::all_of(children.begin(), children.end(), [](const Child& c) {
        uint64_t index = 0;
        return parseArrayIndex(c.name, index) || c.name == kAppend;
      });
      if (array || (own && children.empty() && !entries.begin->value->isNull)) {
        // The library cannot place the schema members there: keep its own error.
        recordSchemaError(array ? json::array() : valueJson(*entries.begin->value));
      }
    }
    out_ += '{';
    bool first = true;
    bool timestampDone = false;
    bool versionDone = false;
    const auto stamp = [&] {
      separate(first);
      name(kTimestamp);
      number(timestamp);
      timestampDone = true;
    };
    const auto version = [&] {
      separate(first);
      name(kVersion);
      number(kStoreSchemaVersion);
      versionDone = true;
    };
    for (const Child& child : children) {
      if (!timestampDone && child.name >= kTimestamp) stamp();
      if (!versionDone && child.name >= kVersion) version();
      if (child.name == kTimestamp || child.name == kVersion) continue;  // replaced
      separate(first);
      name(child.name);
      node(child.entries, child.entries, length + 1 + child.name.size(), true, kTopMember.child(false));
    }
    if (!timestampDone) stamp();
    if (!versionDone) version();
    out_ += '}';
  }

  void recordSchemaError(json holder) {
    if (schemaError_) return;
    json document = json::object();
    document[std::string(kSchema)] = std::move(holder);
    try {
      placeSchema(document, 0);
    } catch (const std::exception& e) {
      schemaError_ = e.what();
    }
  }

  static json valueJson(const SettingValue& value) {
    if (value.isNull) return nullptr;
    return std::visit([](const auto& held) { return json(held); }, value.value);
  }

  void separate(bool& first) {
    if (!first) out_ += ',';
    first = false;
  }

  void name(std::string_view text) { text_(text, ':'); }

  template <typename Number>
  void number(Number n) {
    char digits[24];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
    out_ += std::string_view(digits, static_cast<std::size_t>(end - digits));
  }

  void value(const SettingValue& held) {
    if (held.isNull) {
      out_ += "null";
      return;
    }
    switch (held.value.index()) {
      case 0:
        out_ += std::get<bool>(held.value) ? "true" : "false";
        break;
      case 1:
        number(std::get<int64_t>(held.value));
        break;
      default:
        text_(std::get<std::string>(held.value));
        break;
    }
  }

  // A JSON string, then the byte more unless it is 0. Printable ASCII needs no
  // escape; anything else is escaped (or refused, when it is not UTF-8) by the
  // library, as its serialiser does.
  void text_(std::string_view text, char more = 0) {
    // One table look-up per byte, without a branch: names and texts are short.
    unsigned char escaped = 0;
    for (const char c : text) escaped |= kEscaped[static_cast<unsigned char>(c)];
    if (escaped == 0) {
      out_.quoted(text, more);
      return;
    }
    try {
      out_ += json(text).dump();
    } catch (const json::exception& e) {
      if (!textError_) textError_ = e.what();
    }
    if (more != 0) out_ += more;
  }

  // A level of the walk, with its buffer of children (a deque keeps the buffers of
  // the levels above in place while one more is added).
  struct Level {
    explicit Level(DocumentWriter& writer) : writer(writer), children(writer.levelChildren(writer.depth_++)) {}
    ~Level() { --writer.depth_; }
    DocumentWriter& writer;
    std::vector<Child>& children;
  };
  std::vector<Child>& levelChildren(std::size_t depth) {
    while (childBuffers_.size() <= depth) childBuffers_.emplace_back();
    return childBuffers_[depth];
  }

  Output& out_;
  std::deque<std::vector<Child>> childBuffers_;
  std::size_t depth_ = 0;
  std::optional<std::string> schemaError_;
  std::optional<std::string> textError_;
};
}  // namespace

const std::string& userConfigPrefix() {
  static const std::string prefix = "/userconfig";
  return prefix;
}

std::string settingsDocumentText(const SettingsMap& store, int64_t timestamp) {
  std::vector<Entry> entries;
  entries.reserve(store.size());
  std::size_t size = 64;
  for (const auto& [path, value] : store) {
    if (isUserConfig(path)) continue;
    if (path == "/") {
      if (!value.isNull) throw std::runtime_error("a value at the setting path \"/\" cannot be saved");
      continue;  // a null at the top level is replaced by the object anyway
    }
    entries.push_back({path, &value});
    size += path.size() + 8;
    if (const auto* text = std::get_if<std::string>(&value.value)) size += text->size();
  }
  sortByComponents(entries);
  for (const Entry& entry : entries) checkPlaceable(entry.path);

  Output out(size);
  DocumentWriter writer(out);
  writer.root({entries.begin(), entries.end()}, timestamp);
  if (const auto error = writer.libraryError()) throw std::runtime_error(*error);
  return std::move(out).take();
}

}  // namespace velmora::agent
