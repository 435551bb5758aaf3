#include "agent/config/json_pick.h"

#include <algorithm>
#include <utility>

namespace velmora::agent {
namespace {
using nlohmann::json;

// The reference tokens of a JSON pointer, "~1" and "~0" unescaped.
std::vector<std::string> pointerTokens(const std::string& pointer) {
  std::vector<std::string> tokens;
  size_t at = pointer.find('/');
  while (at != std::string::npos) {
    const size_t next = pointer.find('/', at + 1);
    std::string token = pointer.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    for (size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        token.replace(i, 2, token[i + 1] == '0' ? "~" : "/");
      }
    }
    tokens.push_back(std::move(token));
    at = next;
  }
  return tokens;
}

class Picker final : public nlohmann::json_sax<json> {
 public:
  Picker(const std::vector<std::string>& pointers, const JsonScanBounds& bounds)
      : bounds_(bounds), picked_(pointers.size()) {
    for (const std::string& pointer : pointers) {
      wanted_.push_back(pointerTokens(pointer));
      tracked_ = std::max(tracked_, wanted_.back().size());
    }
  }

  bool null() override { return scalar(json()); }
  bool boolean(bool value) override { return scalar(json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t& value) override { return scalar(json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& value) override {
    if (!building_.empty()) {
      key_ = std::move(value);  // a member of the innermost container being kept
    } else if (depth_ <= tracked_) {
      levels_[depth_ - 1].key = std::move(value);
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (const auto* error = dynamic_cast<const json::parse_error*>(&ex)) error_.emplace(*error);
    return false;
  }

  std::optional<json::parse_error>& error() { return error_; }
  std::vector<std::optional<json>>& picked() { return picked_; }

 private:
  struct Level {
    bool array = false;
    size_t index = 0;
    std::string key;
  };

  void keepOne() {
    if (++kept_ > bounds_.keptValues)
      throw JsonOverBound("more than " + std::to_string(bounds_.keptValues) + " values kept");
  }
  // Every value counts toward the document's bound, one being kept also toward that.
  void count() {
    if (++values_ > bounds_.documentValues) {
      throw JsonOverBound("more than " + std::to_string(bounds_.documentValues) + " values");
    }
    if (!building_.empty()) keepOne();
  }

  // Whether the value starting now (at depth_ below the top) sits at a pointer's place;
  // every pointer at or below it is cleared first, as a later member of the same name
  // replaces all of an earlier one.
  std::optional<size_t> startsWanted() {
    if (depth_ > tracked_) return std::nullopt;
    std::optional<size_t> match;
    for (size_t i = 0; i < wanted_.size(); ++i) {
      const std::vector<std::string>& tokens = wanted_[i];
      if (tokens.size() < depth_) continue;
      bool prefix = true;
      for (size_t level = 0; level < depth_ && prefix; ++level) {
        const Level& at = levels_[level];
        prefix = at.array ? tokens[level] == std::to_string(at.index) : tokens[level] == at.key;
      }
      if (!prefix) continue;
      picked_[i].reset();
      if (tokens.size() == depth_) match = i;
    }
    return match;
  }

  // Places a value being built into the container it belongs to.
  json& place(json value) {
    json& parent = *building_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    json& member = parent[key_];
    member = std::move(value);
    return member;
  }

  void ended() {
    if (depth_ > 0 && depth_ <= tracked_ && levels_[depth_ - 1].array) ++levels_[depth_ - 1].index;
  }

  bool scalar(json value) {
    if (!building_.empty()) {
      count();
      place(std::move(value));
      return true;
    }
    count();
    if (const std::optional<size_t> slot = startsWanted()) {
      keepOne();
      picked_[*slot] = std::move(value);
    }
    ended();
    return true;
  }

  bool open(bool array) {
    json container = array ? json::array() : json::object();
    if (!building_.empty()) {
      count();
      building_.push_back(&place(std::move(container)));
    } else {
      count();
      if (const std::optional<size_t> slot = startsWanted()) {
        keepOne();
        picked_[*slot] = std::move(container);
        building_.push_back(&*picked_[*slot]);
      }
    }
    ++depth_;
    if (depth_ <= tracked_) {
      if (levels_.size() < depth_) levels_.resize(depth_);
      levels_[depth_ - 1] = Level{array, 0, {}};
    }
    return true;
  }

  bool close() {
    --depth_;
    if (!building_.empty()) {
      building_.pop_back();
      if (!building_.empty()) return true;
    }
    ended();
    return true;
  }

  const JsonScanBounds bounds_;
  std::vector<std::vector<std::string>> wanted_;
  size_t tracked_ = 0;         // the longest pointer: deeper places are only counted
  std::vector<Level> levels_;  // the open containers down to tracked_
  size_t depth_ = 0;           // containers open
  size_t values_ = 0, kept_ = 0;
  std::vector<json*> building_;  // the containers of a kept value still open
  std::string key_;              // the member name of the next value built in an object
  std::optional<json::parse_error> error_;
  std::vector<std::optional<json>> picked_;
};

// Whether a string of the text, as written between its quotes, is longer than bound:
// one pass over the bytes, nothing copied. Outside a string a quote can only open one.
bool holdsLongerString(std::string_view text, size_t bound) {
  bool inString = false, escaped = false;
  size_t length = 0;
  for (const char c : text) {
    if (!inString) {
      inString = c == '"';
      length = 0;
      continue;
    }
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      inString = false;
      continue;
    }
    if (++length > bound) return true;
  }
  return false;
}

}  // namespace

std::vector<std::optional<json>> pickJsonValues(std::string_view text, const std::vector<std::string>& pointers,
                                                const JsonScanBounds& bounds) {
  if (holdsLongerString(text, bounds.stringBytes)) {
    throw JsonOverBound("a string of more than " + std::to_string(bounds.stringBytes) + " bytes");
  }
  Picker picker(pointers, bounds);
  if (!json::sax_parse(text.begin(), text.end(), &picker, json::input_format_t::json, true)) {
    if (picker.error()) throw *picker.error();
    throw JsonOverBound("the document could not be scanned");
  }
  std::vector<std::optional<json>> picked = std::move(picker.picked());
  // A pointer below another wanted one is taken from the value kept there, which the
  // scan builds whole without matching the pointers inside it.
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    std::size_t outer = pointers.size();
    for (std::size_t j = 0; j < pointers.size(); ++j) {
      const std::string& p = pointers[j];
      const bool above = p.size() < pointers[i].size() && pointers[i].starts_with(p) && pointers[i][p.size()] == '/';
      if (above && picked[j] && (outer == pointers.size() || p.size() > pointers[outer].size())) outer = j;
    }
    if (outer == pointers.size()) continue;
    const json::json_pointer below(pointers[i].substr(pointers[outer].size()));
    picked[i] = picked[outer]->contains(below) ? std::optional<json>(picked[outer]->at(below)) : std::nullopt;
  }
  return picked;
}

void checkJsonDocumentSize(std::string_view text, std::size_t maxValues, std::size_t maxStringBytes) {
  pickJsonValues(text, {}, {.keptValues = 0, .documentValues = maxValues, .stringBytes = maxStringBytes});
}

}  // namespace velmora::agent
