#include "configure/relaykey/relay_key_action.h"

#include <exception>
#include <ostream>
#include <string>

#include "agent/crypto/encoders.h"
#include "agent/host/ascii_text.h"
#include "agent/host/install_dir.h"
#include "configure/action/result_output.h"
#include "configure/relaykey/relay_key.h"
#include "configure/settings/settings_commands.h"
#include "configure/xml/install_xml.h"

namespace velmora::configure {
namespace {

constexpr const char* kRelayKeySetting = "/modules/relay/key";
constexpr const char* kRelaySettingsFile = "/etc/generalSettings.xml";
constexpr const char* kRelayKeyXPath = "/settings/key/@value";

// A key of digits only would be stored as a number; draw again (about once in 10^44 keys).
agent::SecureBytes makeStringTypedRelayKey() {
  for (;;) {
    agent::SecureBytes key = makeRelayKey();
    if (!agent::allDigits({reinterpret_cast<const char*>(key.data()), key.size()})) return key;
  }
}

// Saves the key in the store; false, with the failure reported, when it is not saved.
bool storeRelayKey(const agent::SecureBytes& key, std::ostream& err) {
  try {
    return setSetting(kRelayKeySetting, std::string(key.begin(), key.end()), err) == 0;
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    return false;
  }
}

}  // namespace

int configureRelayKey(std::ostream& err) {
  const agent::SecureBytes key = makeStringTypedRelayKey();
  // The relay component reads the XML: it gets the key only once the store holds it.
  if (!storeRelayKey(key, err)) return 1;
  const std::string encoded = encodeSecretText(key);
  return writeInstallXml(agent::installPath() + kRelaySettingsFile, kRelayKeyXPath, encoded, err);
}

int handleConfigureRelayKey(const ToolOptions&, const ToolStreams& streams) {
  const int result = configureRelayKey(streams.err);
  return endWithResult(streams.out, streams.err, "Configure quilleth key returned: " + std::to_string(result) + '\n',
                       result);
}

}  // namespace velmora::configure
