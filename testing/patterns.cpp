/*
 * Pattern keeps its std::regex inside Compiled, which is defined only in this file, so std::regex
 * is instantiated here alone. The move operations and destructor are defaulted here rather than in
 * the header because std::unique_ptr needs Compiled to be complete there.
 */
#include "testing/patterns.h"

#include <regex>

namespace vhtest {

struct Pattern::Compiled {
  std::regex regex;
};

namespace {

// Groups are copied in order, and one that took no part gives an empty str(). The position and
// suffix are those of the whole match, group 0.
Pattern::Match matchOf(const std::smatch& found) {
  Pattern::Match match;
  for (const auto& group : found) match.groups.push_back(group.str());
  match.position = static_cast<size_t>(found.position(0));
  match.suffix = found.suffix().str();
  return match;
}

}  // namespace

// std::regex throws std::regex_error when the pattern is invalid.
Pattern::Pattern(const std::string& ecmascript) : compiled_(new Compiled{std::regex(ecmascript)}) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

std::optional<Pattern::Match> Pattern::matchWhole(const std::string& text) const {
  std::smatch found;
  if (!std::regex_match(text, found, compiled_->regex)) return std::nullopt;
  return matchOf(found);
}

std::optional<Pattern::Match> Pattern::search(const std::string& text) const {
  std::smatch found;
  if (!std::regex_search(text, found, compiled_->regex)) return std::nullopt;
  return matchOf(found);
}

std::string Pattern::replaceAll(const std::string& text, const std::string& with) const {
  return std::regex_replace(text, compiled_->regex, with);
}

// The pattern is compiled afresh on every call; hold a Pattern when matching many texts.
bool matchesWhole(const std::string& text, const std::string& pattern) {
  return Pattern(pattern).matchWhole(text).has_value();
}

}  // namespace vhtest
