#include "agent/settings/store_stream.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "agent/config/saturating_truncate.h"
#include "agent/settings/store_flatten.h"
#include "agent/settings/store_schema.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

// The walk's depth rule, followed event by event: a value reached as a node of its
// own is dropped at the depth limit; a value reached as a member is stored, an object
// member walked one level deeper, an array member's elements one level deeper as
// nodes of their own.
enum class Reach { Node, Member };

struct Frame {
  bool array = false;
  bool dropped = false;    // at or below the depth limit: nothing below is stored
  Reach childReach = Reach::Member;
  int childDepth = 0;
  std::size_t pathLength = 0;  // the container's own path
  std::size_t keyEnd = 0;      // the path up to the end of the last member name
  uint64_t nextIndex = 0;
  bool schema = false;  // the top-level member "schema"
};

class Sink final : public nlohmann::json_sax<json> {
 public:
  Sink(SettingsMap& map, const std::string* only) : map_(map), only_(only) {}

  // Each value with the node the schema check reads when it is /schema/version.
  bool null() override { return scalar(std::nullopt, [] { return json(); }); }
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
  bool binary(binary_t&) override { return scalar(std::nullopt, [] { return json::binary({}); }); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    // The path still ends with the previous member's name, if there was one.
    const bool first = frame.keyEnd == frame.pathLength;
    if (name.empty() ||
        (!first && std::string_view(name) <= std::string_view(path_).substr(frame.pathLength + 1,
                                                                             frame.keyEnd - frame.pathLength - 1))) {
      needsDocument_ = true;
      return false;
    }
    path_.resize(frame.pathLength);
    path_ += '/';
    path_ += name;
    frame.keyEnd = path_.size();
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
    Reach reach;
    int depth;
    bool dropped;
  };
  Place place() {
    if (frames_.empty()) {
      path_.clear();
      return {Reach::Node, 0, false};
    }
    Frame& frame = frames_.back();
    if (frame.array) {
      path_.resize(frame.pathLength);
      path_ += '/';
      char digits[24];
      const auto end = std::to_chars(std::begin(digits), std::end(digits), frame.nextIndex++).ptr;
      path_.append(digits, end);
    }
    bool dropped = frame.dropped;
    if (frame.childReach == Reach::Node && frame.childDepth >= kSettingsDepthLimit) dropped = true;
    return {frame.childReach, frame.childDepth, dropped};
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
    const std::string& key = frames_.empty() ? kTopLevel : path_;
    if (only_ == nullptr || key == *only_) map_.try_emplace(key, std::move(*value));
    return true;
  }

  bool open(bool array) {
    const Place at = place();
    if (atSchemaVersion()) version_ = array ? json::array() : json::object();
    Frame frame;
    frame.array = array;
    frame.pathLength = path_.size();
    frame.keyEnd = path_.size();
    frame.schema = frames_.size() == 1 && !frames_[0].array && std::string_view(path_) == "/schema";
    if (at.reach == Reach::Node || !array) {
      // A node walked at its depth, or an object member walked one level deeper.
      const int depth = at.reach == Reach::Node ? at.depth : at.depth + 1;
      frame.dropped = at.dropped || depth >= kSettingsDepthLimit;
      frame.childReach = Reach::Member;
      frame.childDepth = depth;
    } else {
      // An array member: its elements are nodes one level deeper.
      frame.dropped = at.dropped;
      frame.childReach = Reach::Node;
      frame.childDepth = at.depth + 1;
    }
    frames_.push_back(frame);
    return true;
  }

  bool close() {
    path_.resize(frames_.back().pathLength);
    frames_.pop_back();
    return true;
  }

  static inline const std::string kTopLevel = "/";
  SettingsMap& map_;
  const std::string* only_;
  std::string path_;
  std::vector<Frame> frames_;
  bool complete_ = true;
  bool needsDocument_ = false;
  std::optional<std::size_t> errorByte_;
  std::optional<json> version_;
};
}  // namespace

std::string settingsSyntaxError(std::size_t byte) {
  return "syntax error in the settings JSON at byte " + std::to_string(byte);
}

StreamedStore streamSettings(std::string_view text, SettingsMap& map, const std::string* only) {
  if (only == nullptr) {
    // Every value but the last is followed by a comma: room for all without rehashing.
    map.reserve(map.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  }
  Sink sink(map, only);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &sink, json::input_format_t::json, true);
  if (sink.needsDocument()) return StreamedStore::NeedsDocument;
  if (!parsed) throw std::runtime_error(settingsSyntaxError(sink.errorByte().value_or(0)));
  checkSchemaVersionNode(sink.version() ? &*sink.version() : nullptr);
  return sink.complete() ? StreamedStore::Complete : StreamedStore::ValuesDropped;
}

}  // namespace velmora::agent
