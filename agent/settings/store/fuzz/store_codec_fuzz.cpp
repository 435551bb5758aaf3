// Fuzz target: a store text through decodeSettingsText and the loader's walk
// (flattenSettings). The first byte chooses the input's meaning: a store text as
// it stands (odd), or a document text encoded first (even), so the JSON parser and
// the walk see documents too and the round trip must give the text back.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "agent/settings/store/internal/store_codec.h"
#include "agent/settings/store/internal/store_flatten.h"
#include "testing/fuzz/fuzz_store_keys.h"

using namespace velmora::agent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(vhfuzz::text(data + 1, size - 1));
  std::string json;
  if (data[0] % 2 == 1) {
    try {
      json = decodeSettingsText(input, vhfuzz::storeKeys());
    } catch (const std::runtime_error&) {
      return 0;
    }
  } else {
    json = decodeSettingsText(encodeSettingsText(input, vhfuzz::storeKeys()), vhfuzz::storeKeys());
    // The zero byte ends the document text, so the text comes back up to its first one.
    if (json != input.substr(0, input.find('\0'))) vhfuzz::fail("the store text did not decode to its document");
  }
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded()) return 0;
  SettingsMap map;
  flattenSettings(map, document, "/", 0);
  return 0;
}
