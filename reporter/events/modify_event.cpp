/*
 * Builds the product-modified event. Its JSON adds the old and new feature sets, the features
 * removed and added (computed as set differences) and three scan-type numbers. Its text
 * description lists both feature sets. Both outputs let ProductEvent write its part before adding
 * their own.
 */
#include "reporter/events/modify_event.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace velmora::agent::kelvo {

// The match is exact and case-sensitive, so "Full" or "full " gives 0.
uint32_t previousScanTypeNumber(const std::string& text) {
  if (text == "remote") return 1;
  if (text == "light") return 4;
  if (text == "full") return 5;
  return 0;
}

}  // namespace velmora::agent::kelvo

namespace {

using Features = std::set<std::string>;

// set_difference needs sorted ranges, which std::set gives; for example {a,b,c} without {b,d}
// yields {a,c}.
Features difference(const Features& from, const Features& without) {
  Features out;
  std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::inserter(out, out.end()));
  return out;
}

void putIfNotEmpty(nlohmann::json& out, const char* key, const Features& features) {
  // An empty set leaves the key out instead of writing an empty array.
  if (!features.empty()) out[key] = std::vector<std::string>(features.begin(), features.end());
}

void joinFeatures(std::ostream& out, const Features& features) {
  // The separator starts empty so nothing precedes the first feature: {a,b} prints "a, b".
  const char* separator = "";
  for (const std::string& feature : features) {
    out << separator << feature;
    separator = ", ";
  }
}

}  // namespace

ModifyEvent::ModifyEvent(uint16_t statusCode, std::string reasonText)
    : ProductEvent(kName, statusCode, std::move(reasonText)) {}

void ModifyEvent::fieldsToJson(nlohmann::json& out) const {
  ProductEvent::fieldsToJson(out);
  putIfNotEmpty(out, "old_features", oldFeatures);
  putIfNotEmpty(out, "new_features", newFeatures);
  putIfNotEmpty(out, "features_removed", difference(oldFeatures, newFeatures));
  putIfNotEmpty(out, "features_added", difference(newFeatures, oldFeatures));
  out["av_requested_scan_type"] = requestedScanType;
  out["av_current_scan_type"] = currentScanType;
  // The previous type arrives as text and is mapped onto the same numbering the other two use.
  out["av_previous_scan_type"] = velmora::agent::kelvo::previousScanTypeNumber(previousScanType);
}

void ModifyEvent::describe(std::ostream& out) const {
  ProductEvent::describe(out);
  out << " | old_features: [";
  joinFeatures(out, oldFeatures);
  out << "] | new_features: [";
  joinFeatures(out, newFeatures);
  out << "]";
}
