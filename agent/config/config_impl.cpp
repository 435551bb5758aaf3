/*
 * Implements Config over one nlohmann::json document held in memory. The constructor reads the
 * file through readBoundedFile, parses one value and rejects over-deep nesting, and every
 * operation then resolves its JSON pointer with find. Typed reads go through readNode, which
 * checks the node's kind before converting it. Writes go through store, which warns on a change of
 * kind, creates missing nodes and marks the document modified. save writes the indented document
 * back through replaceFileAtomically and clears that flag, while subtree copies a node into a
 * separate ConfigImpl that refuses to save.
 */
#include "agent/config/config_impl.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "agent/config/config_depth.h"
#include "agent/config/saturating_truncate.h"
#include "agent/fs/atomic_file.h"
#include "agent/fs/file_text.h"
#include "agent/log/log.h"

namespace velmora::agent {
using nlohmann::json;

namespace {

constexpr int kSaveIndent = 4;
constexpr const char* kModulesPointer = "/modules";

using KindTest = bool (json::*)() const noexcept;

// Integers keep their low bits; floating-point values are truncated, saturated.
template <typename Integer>
Integer numberAs(const json& node) {
  // Unsigned first, since a value above the int64_t range is held only as uint64_t; the cast then
  // keeps the low bits, so 4294967297 read as int gives 1.
  if (node.is_number_unsigned()) return static_cast<Integer>(node.get<uint64_t>());
  if (node.is_number_integer()) return static_cast<Integer>(node.get<int64_t>());
  // A floating-point value such as 3.9 becomes 3, and one beyond the target's range is clamped to
  // that range's limit.
  return saturatingTruncate<Integer>(node.get<double>());
}

// One typed read: false for a missing node, a warning and false for one of another kind.
template <typename T, typename Convert>
bool readNode(const json* node, const std::string& pointer, T& out, KindTest isKind, const char* kind,
              Convert convert) {
  if (node == nullptr) return false;
  // isKind is a member-function pointer such as &json::is_number, so one template serves every
  // read type.
  if (!(node->*isKind)()) {
    VH_WARNING("get() : configuration node \"" << pointer << "\" exists and it's not a " << kind);
    return false;
  }
  out = convert(*node);
  return true;
}

}  // namespace

ConfigImpl::ConfigImpl(const std::string& filePath) : path(filePath) {
  // Read only as a regular file: a FIFO in its place would hang the program.
  std::string text;
  if (!readBoundedFile(path, text)) throw std::runtime_error("failed to load the configuration file \"" + path + "\"");
  std::istringstream in(text);
  in >> document;  // reads one value; anything after it is left unread
  // Serialising and comparing documents recurse per level; a file is outside input.
  try {
    checkConfigDepth(document, path);
  } catch (...) {
    document = nullptr;
    throw;
  }
}

ConfigImpl::ConfigImpl(std::string filePath, json node)
    : path(std::move(filePath)), document(std::move(node)), isSubtree(true) {}

std::unique_ptr<Config> createConfig(const std::string& path) { return std::make_unique<ConfigImpl>(path); }

const json* ConfigImpl::find(const std::string& pointer) const {
  // An invalid pointer throws here from json_pointer's constructor, which is why every operation
  // raises the parse error for it.
  const json::json_pointer at(pointer);
  return document.contains(at) ? &document.at(at) : nullptr;
}

bool ConfigImpl::get(const std::string& pointer, std::string& out) const {
  return readNode(find(pointer), pointer, out, &json::is_string, "string",
                  [](const json& n) { return n.get<std::string>(); });
}

bool ConfigImpl::get(const std::string& pointer, int& out) const {
  // is_number also accepts floating-point nodes, which numberAs truncates.
  return readNode(find(pointer), pointer, out, &json::is_number, "number", numberAs<int>);
}

bool ConfigImpl::get(const std::string& pointer, int64_t& out) const {
  return readNode(find(pointer), pointer, out, &json::is_number, "number", numberAs<int64_t>);
}

bool ConfigImpl::get(const std::string& pointer, double& out) const {
  return readNode(find(pointer), pointer, out, &json::is_number, "number",
                  [](const json& n) { return n.get<double>(); });
}

bool ConfigImpl::get(const std::string& pointer, bool& out) const {
  return readNode(find(pointer), pointer, out, &json::is_boolean, "boolean",
                  [](const json& n) { return n.get<bool>(); });
}

bool ConfigImpl::getArraySize(const std::string& pointer, int& count) const {
  const json* node = find(pointer);
  if (node == nullptr || !node->is_array()) return false;
  count = static_cast<int>(node->size());
  return true;
}

bool ConfigImpl::getKeys(const std::string& pointer, std::vector<std::string>& out) const {
  const json* node = find(pointer);
  if (node == nullptr || !node->is_object()) return false;
  out.clear();
  // Object members are kept in key order, so the names come out sorted; out is cleared only when
  // the node is an object.
  for (const auto& member : node->items()) out.push_back(member.key());
  return true;
}

template <typename T>
void ConfigImpl::store(const std::string& pointer, T value, bool (json::*isKind)() const noexcept, const char* kind) {
  // A node of another kind is still overwritten; the warning is the only trace of the change.
  if (const json* node = find(pointer); node != nullptr && !(node->*isKind)()) {
    VH_WARNING("set() : configuration node \"" << pointer << "\" exists and it's not a " << kind);
  }
  // operator[] with a pointer creates missing objects and arrays along the way, and on an array
  // the token "-" appends a new element.
  document[json::json_pointer(pointer)] = std::move(value);
  modified = true;
}

void ConfigImpl::set(const std::string& pointer, const std::string& value) {
  store(pointer, value, &json::is_string, "string");
}

void ConfigImpl::set(const std::string& pointer, int value) {
  // Widened to int64_t so the stored number is a signed integer.
  store(pointer, static_cast<int64_t>(value), &json::is_number, "number");
}

void ConfigImpl::set(const std::string& pointer, bool value) { store(pointer, value, &json::is_boolean, "boolean"); }

std::shared_ptr<Config> ConfigImpl::subtree(const std::string& pointer) const {
  const json* node = find(pointer);
  if (node == nullptr) {
    VH_ERROR("Config '" << path << "' does not contain subobject: '" << pointer << "'");
    return nullptr;
  }
  if (!node->is_structured()) VH_WARNING("Config '" << path << "' subtree '" << pointer << "' is not structured!");
  // Built with new because this constructor is private and std::make_shared could not reach it;
  // the copy is flagged as a subtree, so its save refuses to run.
  return std::shared_ptr<Config>(new ConfigImpl(path, *node));
}

std::string ConfigImpl::dump() const { return document.dump(); }

void ConfigImpl::addNewModule(const std::string& name) {
  const json::json_pointer modules(kModulesPointer);
  // An existing "/modules" that is not an array is left as it is, warned about, and the document
  // stays unmodified.
  if (!document.contains(modules)) document[modules] = json::array();
  json& list = document[modules];
  if (!list.is_array()) {
    VH_WARNING("addNewModule() : configuration node \"modules\" exists and it's not an array");
    return;
  }
  list.push_back(json{{"name", name}});
  modified = true;
}

void ConfigImpl::save() {
  if (isSubtree) throw std::runtime_error("a part of the configuration \"" + path + "\" cannot be saved over it");
  // Serialised before any file is made: text that is not valid UTF-8 fails here.
  const std::string text = document.dump(kSaveIndent);
  replaceFileAtomically(path, text, {.quoteTarget = true});
  // Cleared only after the replace returned, so a throw from dump or from the replace leaves the
  // changes marked unsaved.
  modified = false;
  VH_DEBUG("saved the configuration into \"" << path << "\"");
}

}  // namespace velmora::agent
