#pragma once
// Regular expressions (ECMAScript, as std::regex) for the tests' checks, compiled in
// testing/patterns.cpp alone: each test file that instantiated std::regex itself took
// seconds longer to build, in every tree.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vhtest {

class Pattern {
 public:
  explicit Pattern(const std::string& ecmascript);
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  struct Match {
    std::vector<std::string> groups;  // [0] the whole match; a group that took no part is ""
    size_t position = 0;              // where the match starts in the text
    std::string suffix;               // the text after it
  };
  // The whole text as a match, or nullopt.
  std::optional<Match> matchWhole(const std::string& text) const;
  // The first match within the text, or nullopt.
  std::optional<Match> search(const std::string& text) const;
  // The text with every match replaced by with ($1 and the like as std::regex_replace).
  std::string replaceAll(const std::string& text, const std::string& with) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// Whether the whole text matches the pattern.
bool matchesWhole(const std::string& text, const std::string& pattern);

}  // namespace vhtest
