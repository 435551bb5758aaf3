/*
 * Pure string functions over setting paths, matched byte for byte: nothing resolves . or .. or
 * changes case. relativeSettingPath relies on isChildPath for its precondition, and
 * childSettingName takes the remainder that relativeSettingPath returns.
 */
#include "agent/settings/value/setting_path.h"

#include <stdexcept>

namespace velmora::agent {

std::string normalizeSettingPath(std::string_view path) {
  std::string result = "/";
  result.reserve(path.size() + 1);
  bool afterSlash = true;
  for (char c : path) {
    // afterSlash starts true, so leading slashes are dropped behind the "/" already in result.
    // Inside the path, only the first slash of a run is kept: //a//b/ becomes /a/b/.
    if (c != '/' || !afterSlash) result += c;
    afterSlash = c == '/';
  }
  // The size check keeps the root: /// stays /.
  if (!path.empty() && path.back() == '/' && result.size() > 1) result.pop_back();
  return result;
}

bool isChildPath(std::string_view parent, std::string_view path) {
  if (path.size() <= parent.size() || !path.starts_with(parent)) return false;
  if (parent.empty()) return path.front() == '/';
  // The boundary must be a slash: /a is not a parent of /ab, since path[2] is b.
  return parent.back() == '/' || path[parent.size()] == '/';
}

std::string relativeSettingPath(std::string_view parent, std::string_view path) {
  if (!isChildPath(parent, path)) throw std::invalid_argument("not a parent");
  if (path == "/") return {};
  if (parent.empty()) return std::string(path.substr(1));
  if (parent.back() == '/') return std::string(path.substr(parent.size()));
  return std::string(path.substr(parent.size() + 1));
}

std::string joinSettingPath(std::string_view base, std::string_view component) {
  std::string result(base);
  if (component.empty()) return result;
  if (result.empty() || result.back() != '/') result += '/';
  if (component.front() == '/') component.remove_prefix(1);
  result += component;
  return result;
}

std::string childSettingName(std::string_view remainder) {
  if (remainder.empty()) return {};
  if (remainder.front() == '/') return "/";
  return std::string(remainder.substr(0, remainder.find('/')));
}

std::size_t settingPathDepth(std::string_view path) {
  std::size_t depth = 0;
  bool afterSlash = true;
  for (char c : path) {
    if (c != '/' && afterSlash) ++depth;
    afterSlash = c == '/';
  }
  return depth;
}

}  // namespace velmora::agent
