#include "agent/settings/store/internal/store_stream.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "agent/config/saturating_truncate.h"
#include "agent/host/ascii_text.h"
#include "agent/host/byte_scan.h"
#include "agent/settings/store/internal/store_flatten.h"
#include "agent/settings/store/internal/store_schema.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

// The walk's depth rule, followed event by event: a value reached as a node of its
// own is dropped at the depth limit; a value reached as a member is stored, an object
// member walked one level deeper, an array member's elements one level deeper as
// nodes of their own.
enum class ReachKind { Node, Member };

struct Frame {
  bool array = false;
  bool dropped = false;  // at or below the depth limit: nothing below is stored
  ReachKind childReach = ReachKind::Member;
  int childDepth = 0;
  std::size_t pathLength = 0;  // the container's own path
  // The last member name, as it stands in the path (empty for an empty name).
  std::size_t nameStart = 0;
  std::size_t nameEnd = 0;
  bool named = false;         // a member name was seen
  bool ordered = true;        // the member names so far are in strictly ascending byte order
  std::size_t hashStart = 0;  // where the hashes of this object's member names begin
  uint64_t nextIndex = 0;
  bool schema = false;  // the top-level member "schema"
};

class Sink final : public nlohmann::json_sax<json> {
 public:
  Sink(SettingsMap& map, const std::string* only) : map_(map), only_(only), before_(map.size()) {}

  // Each value with the node the schema check reads when it is /schema/version.
  bool null() override {
    return scalar(std::nullopt, [] { return json(); });
  }
  bool boolean(bool value) override {
    return scalar(SettingValue{false, value}, [value] { return json(value); });
  }
  bool number_integer(number_integer_t value) override {
    return scalar(SettingValue{false, int64_t{value}}, [value] { return json(value); });
  }
  bool number_unsigned(number_unsigned_t value) override {  // above the signed range it keeps its 64 bits
    return scalar(SettingValue{false, static_cast<int64_t>(value)}, [value] { return json(value); });
  }
  bool number_float(number_float_t value, const string_t&) override {
    return scalar(SettingValue{false, saturatingTruncate<int64_t>(value)}, [value] { return json(value); });
  }
  bool string(string_t& value) override {
    return scalar(SettingValue{false, std::move(value)}, [] { return json(""); });
  }
  bool binary(binary_t&) override {
    return scalar(std::nullopt, [] { return json::binary({}); });
  }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    // The path still ends with the previous member's name, if there was one.
    if (frame.named && frame.ordered &&
        std::string_view(name) <= std::string_view(path_).substr(frame.nameStart, frame.nameEnd - frame.nameStart)) {
      frame.ordered = false;
      unordered_ = true;
    }
    frame.named = true;
    // Duplicate names are found among these when the object ends.
    nameHashes_.push_back(std::hash<std::string_view>{}(name));
    memberPath(frame, name);
    frame.nameEnd = path_.size();
    frame.nameStart = frame.nameEnd - name.size();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    errorByte_ = position;
    return false;
  }

  bool needsDocument() const { return needsDocument_; }
  std::optional<std::size_t> errorByte() const { return errorByte_; }
  bool complete() const { return complete_; }
  const std::optional<json>& version() const { return version_; }

 private:
  // Where the value that starts now sits, and whether it is dropped.
  struct Place {
    ReachKind reach;
    int depth;
    bool dropped;
  };
  Place place() {
    if (frames_.empty()) {
      path_.assign("/");
      return {ReachKind::Node, 0, false};
    }
    Frame& frame = frames_.back();
    if (frame.array) {
      char digits[24];
      const auto end = std::to_chars(std::begin(digits), std::end(digits), frame.nextIndex++).ptr;
      const std::string_view index(digits, static_cast<std::size_t>(end - digits));
      if (frame.childReach == ReachKind::Member) {
        memberPath(frame, index);  // the elements of an array walked as a node
      } else {
        path_.resize(frame.pathLength);  // the elements of an array member, even at "/"
        path_ += '/';
        path_ += index;
      }
    }
    bool dropped = frame.dropped;
    if (frame.childReach == ReachKind::Node && frame.childDepth >= kSettingsDepthLimit) dropped = true;
    return {frame.childReach, frame.childDepth, dropped};
  }

  // The path of the frame's member with this name, as the walk joins them: "/" and
  // the name at the top level, the container's own path for an empty name.
  void memberPath(const Frame& frame, std::string_view name) {
    path_.resize(frame.pathLength);
    if (frame.pathLength != 1 && !name.empty()) path_ += '/';
    path_ += name;
  }

  // The version of /schema/version: this member of the top-level "schema" object.
  bool atSchemaVersion() const {
    return frames_.size() == 2 && frames_[1].schema && !frames_[1].array &&
           std::string_view(path_).substr(frames_[1].pathLength) == "/version";
  }

  template <typename Node>
  bool scalar(std::optional<SettingValue> value, Node node) {
    const Place at = place();
    if (atSchemaVersion()) version_ = node();
    if (!value) return true;
    if (at.dropped) {
      complete_ = false;
      return true;
    }
    if (only_ != nullptr && path_ != *only_) return true;
    const auto [entry, inserted] = map_.try_emplace(path_, std::move(*value));
    // Two values at one path: the first in the walk's order stays, which is the first
    // one read only while every object so far listed its names in order.
    if (!inserted && unordered_ && static_cast<std::size_t>(entry - map_.begin()) >= before_) {
      needsDocument_ = true;
      return false;
    }
    return true;
  }

  bool open(bool array) {
    const Place at = place();
    if (atSchemaVersion()) version_ = array ? json::array() : json::object();
    Frame frame;
    frame.array = array;
    frame.pathLength = path_.size();
    frame.hashStart = nameHashes_.size();
    frame.schema = frames_.size() == 1 && !frames_[0].array && std::string_view(path_) == "/schema";
    if (at.reach == ReachKind::Node || !array) {
      // A node walked at its depth, or an object member walked one level deeper.
      const int depth = at.reach == ReachKind::Node ? at.depth : at.depth + 1;
      frame.dropped = at.dropped || depth >= kSettingsDepthLimit;
      frame.childReach = ReachKind::Member;
      frame.childDepth = depth;
    } else {
      // An array member: its elements are nodes one level deeper.
      frame.dropped = at.dropped;
      frame.childReach = ReachKind::Node;
      frame.childDepth = at.depth + 1;
    }
    frames_.push_back(frame);
    return true;
  }

  bool close() {
    const Frame& frame = frames_.back();
    if (!frame.ordered) {
      // Names in ascending order are distinct; others may repeat one, and the parsed
      // document keeps only the last member of that name.
      const auto begin = nameHashes_.begin() + static_cast<std::ptrdiff_t>(frame.hashStart);
      std::sort(begin, nameHashes_.end());
      if (std::adjacent_find(begin, nameHashes_.end()) != nameHashes_.end()) {
        needsDocument_ = true;
        return false;
      }
    }
    nameHashes_.resize(frame.hashStart);
    path_.resize(frame.pathLength);
    frames_.pop_back();
    return true;
  }

  SettingsMap& map_;
  const std::string* only_;
  const std::size_t before_;  // the entries the map held before: they stay
  std::string path_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> nameHashes_;  // of the open objects' member names, innermost last
  bool unordered_ = false;               // some object listed its member names out of order
  bool complete_ = true;
  bool needsDocument_ = false;
  std::optional<std::size_t> errorByte_;
  std::optional<json> version_;
};

// A scanner for the plain form of the documents a save writes: ASCII names and texts
// without escapes, integers, no white space beyond JSON's own. It feeds the same
// events as the library's parser, several times faster; anything outside that form,
// every syntax error included, gives Outside before any conclusion is drawn, and the
// library's parser then reads the document from the start.
class PlainScanner {
 public:
  enum class Result { Done, Stopped, Outside };

  PlainScanner(std::string_view text, Sink& sink) : p_(text.data()), end_(text.data() + text.size()), sink_(sink) {}

  Result run() {
    std::vector<bool> arrays;  // the open containers, innermost last
    for (;;) {
      // A value.
      skipSpace();
      if (p_ == end_) return Result::Outside;
      bool ok = true;
      switch (*p_) {
        case '{':
        case '[': {
          const bool array = *p_++ == '[';
          if (!(array ? sink_.start_array(std::size_t(-1)) : sink_.start_object(std::size_t(-1))))
            return Result::Stopped;
          skipSpace();
          if (p_ != end_ && *p_ == (array ? ']' : '}')) {
            ++p_;
            ok = array ? sink_.end_array() : sink_.end_object();
            break;
          }
          if (!array && !member()) return outcome_;
          arrays.push_back(array);
          continue;
        }
        case '"': {
          std::string_view text;
          if (!plainText(text)) return Result::Outside;
          value_.assign(text);
          ok = sink_.string(value_);
          break;
        }
        case 't':
          ok = literal("true") && sink_.boolean(true);
          break;
        case 'f':
          ok = literal("false") && sink_.boolean(false);
          break;
        case 'n':
          ok = literal("null") && sink_.null();
          break;
        default:
          if (!number(ok)) return Result::Outside;
          break;
      }
      if (outcome_ == Result::Outside) return outcome_;
      if (!ok) return Result::Stopped;
      // After a value: the next member or element, or the ends of containers.
      for (;;) {
        skipSpace();
        if (arrays.empty()) return p_ == end_ ? Result::Done : Result::Outside;
        if (p_ == end_) return Result::Outside;
        const char c = *p_++;
        if (c == ',') {
          if (!arrays.back() && !member()) return outcome_;
          break;
        }
        if (c != (arrays.back() ? ']' : '}')) return Result::Outside;
        if (!(arrays.back() ? sink_.end_array() : sink_.end_object())) return Result::Stopped;
        arrays.pop_back();
      }
    }
  }

 private:
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // A member's name and its colon; false with the outcome set when it cannot go on.
  bool member() {
    skipSpace();
    std::string_view name;
    if (p_ == end_ || *p_ != '"' || !plainText(name)) {
      outcome_ = Result::Outside;
      return false;
    }
    skipSpace();
    if (p_ == end_ || *p_ != ':') {
      outcome_ = Result::Outside;
      return false;
    }
    ++p_;
    key_.assign(name);
    if (!sink_.key(key_)) {
      outcome_ = Result::Stopped;
      return false;
    }
    return true;
  }

  // A text of printable ASCII without escapes, at p_'s opening quote.
  bool plainText(std::string_view& text) {
    const char* start = ++p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        text = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
      ++p_;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      outcome_ = Result::Outside;
      return false;
    }
    p_ += word.size();
    return true;
  }

  // An integer in the range the parser gives as one (no fraction, no exponent).
  bool number(bool& ok) {
    const bool negative = *p_ == '-';
    const char* digits = negative ? p_ + 1 : p_;
    const char* stop = digits + leadingDigitCount(std::string_view(digits, static_cast<std::size_t>(end_ - digits)));
    if (stop == digits || (*digits == '0' && stop - digits > 1)) return false;
    if (stop != end_ && (*stop == '.' || *stop == 'e' || *stop == 'E')) return false;
    uint64_t magnitude = 0;
    if (std::from_chars(digits, stop, magnitude).ec != std::errc{}) return false;
    p_ = stop;
    if (!negative) {
      ok = sink_.number_unsigned(magnitude);
      return true;
    }
    constexpr uint64_t kLowest = uint64_t{1} << 63;
    if (magnitude > kLowest) return false;
    ok = sink_.number_integer(magnitude == kLowest ? std::numeric_limits<int64_t>::min()
                                                   : -static_cast<int64_t>(magnitude));
    return true;
  }

  const char* p_;
  const char* end_;
  Sink& sink_;
  std::string key_;
  std::string value_;
  Result outcome_ = Result::Done;
};
}  // namespace

std::string settingsSyntaxError(std::size_t byte) {
  return "syntax error in the settings JSON at byte " + std::to_string(byte);
}

StreamedStore streamSettings(std::string_view text, SettingsMap& map, const std::string* only) {
  if (only == nullptr) {
    // Every value but the last is followed by a comma: room for all without rehashing.
    map.reserve(map.size() + countByte(text, ',') + 1);
  }
  const std::size_t before = map.size();
  std::optional<Sink> sink(std::in_place, map, only);
  bool parsed = true;
  const PlainScanner::Result plain = PlainScanner(text, *sink).run();
  if (plain == PlainScanner::Result::Stopped) parsed = false;
  if (plain == PlainScanner::Result::Outside) {
    // The parser starts over: drop what the scanner stored, keep what the map held.
    while (map.size() > before) map.erase(std::prev(map.end()));
    sink.emplace(map, only);
    parsed = json::sax_parse(text.begin(), text.end(), &*sink, json::input_format_t::json, true);
  }
  if (sink->needsDocument()) return StreamedStore::NeedsDocument;
  if (!parsed) throw std::runtime_error(settingsSyntaxError(sink->errorByte().value_or(0)));
  checkSchemaVersionNode(sink->version() ? &*sink->version() : nullptr);
  return sink->complete() ? StreamedStore::Complete : StreamedStore::ValuesDropped;
}

}  // namespace velmora::agent
