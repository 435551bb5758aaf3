#include "reporter/message_composer.h"

#include <sstream>

#include "agent/config/daemon_config.h"
#include "agent/crypto/build_keys.h"
#include "agent/fs/file_text.h"
#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/common_fields.h"

namespace velmora::agent::kelvo {

void getSensorName(std::string& name, const std::string& installDir) {
  name = "com.varnholt.quorin";
  try {
    // A file that is missing or no regular file parses as empty, an error like any other.
    std::string text;
    readBoundedFile(installDir + "/" + kDaemonConfigFile, text);
    const nlohmann::json config = nlohmann::json::parse(text);
    const auto container = config.is_object() ? config.find("container") : config.end();
    if (container != config.end() && container->is_boolean() && container->get<bool>()) name = "com.varnholt.zkm";
  } catch (const nlohmann::json::parse_error& e) {
    VH_ERROR(kMessageComposerTag << "error for config file: " << e.what() << ", at byte: " << e.byte);
  }
}

MessageComposerImpl::MessageComposerImpl(GatheringSources gatheringSources) : sources(std::move(gatheringSources)) {
  getSensorName(sensorName, sources.installDir);
}

bool MessageComposerImpl::createAddEventRequestFrom(std::vector<std::unique_ptr<BasicEvent>> events,
                                                    std::string& request) {
  std::vector<std::unique_ptr<BasicEvent>> kept;
  for (std::unique_ptr<BasicEvent>& event : events) {
    if (!event) {
      VH_ERROR(kMessageComposerTag << "event is NULL");
      continue;
    }
    if (event->eventName.empty() || event->eventVersion.empty() || event->eventTime == 0 || !event->isValid()) continue;
    kept.push_back(std::move(event));
  }
  if (kept.empty()) return true;
  if (kept.size() == 1) {
    return createRequest([&](nlohmann::json& data) { kept.front()->toJson(data); }, request);
  }
  return createRequest(
      [&](nlohmann::json& data) {
        for (const auto& event : kept) {
          nlohmann::json one;
          event->toJson(one);
          data.push_back(std::move(one));
        }
      },
      request);
}

bool MessageComposerImpl::createRequest(const std::function<void(nlohmann::json&)>& fillData, std::string& request) {
  try {
    if (!commonFields) {
      const SystemInfo info = gatherSystemInfo(sources);
      if (platformName.empty()) platformName = platformDisplayName(sources.platform());
      if (admittingLogger(LOG_LEVEL_DEBUG) != nullptr) {
        std::ostringstream text;
        formatSystemInfo(text, info);
        VH_DEBUG(kMessageComposerTag << "gathered system and product information\n" << text.str() << "\n");
      }
      commonFields = std::make_unique<nlohmann::json>(
          commonFieldsFrom(info, {std::string(reporterApiKey()), sensorName, platformName}));
    }
    nlohmann::json document;
    document["jsonrpc"] = "2.0";
    document["method"] = "addJsonEvent";
    document["id"] = ++lastRequestId;
    document["params"]["common_fields"] = *commonFields;
    if (!fillData) throw std::bad_function_call();
    fillData(document["params"]["data"]);
    // A byte that is not UTF-8 (a Latin-1 file name in a script log) is replaced rather
    // than losing the whole event.
    request = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return true;
  } catch (const std::exception& e) {
    VH_ERROR(kMessageComposerTag << caughtExceptionText(e));
    return false;
  }
}

}  // namespace velmora::agent::kelvo
