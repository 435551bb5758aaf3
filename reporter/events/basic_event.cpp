/*
 * Gives every event a name, a version and its creation time, and writes these three common members
 * before the subclass's own fields.
 */
#include "reporter/events/basic_event.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent::kelvo {

BasicEvent::BasicEvent(std::string name, std::string version)
    : eventName(std::move(name)), eventVersion(std::move(version)) {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) {
    const int error = errno;
    VH_ERROR(kBasicEventTag << "gettimeofday failed | errno: " << error
                            << " | strerror(errno): " << std::strerror(error));
    // Returning here leaves eventTime at its default of 0.
    return;
  }
  // Seconds and microseconds are folded into milliseconds. For example, tv_sec 1700000000 with
  // tv_usec 123456 gives 1700000000123.
  eventTime = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

void BasicEvent::toJson(nlohmann::json& out) const {
  out["event_name"] = eventName;
  out["event_version"] = eventVersion;
  out["event_time"] = eventTime;
  fieldsToJson(out);
}

}  // namespace velmora::agent::kelvo
