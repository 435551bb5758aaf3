/*
 * Builds the critical-issue event from a code and two texts, and writes them as issue, error and
 * error_code in both the JSON and the one-line description.
 */
#include "reporter/events/critical_event.h"

StandaloneCriticalEvent::StandaloneCriticalEvent(uint16_t code, std::string issueText, std::string errorText)
    : BasicEvent(kName, velmora::agent::kelvo::kEventVersion),
      issue(std::move(issueText)),
      error(std::move(errorText)),
      errorCode(code) {}

void StandaloneCriticalEvent::fieldsToJson(nlohmann::json& out) const {
  out["issue"] = issue;
  out["error"] = error;
  out["error_code"] = errorCode;
}

void StandaloneCriticalEvent::describe(std::ostream& out) const {
  out << " | issue: " << issue << " | error: " << error << " | error_code: " << errorCode;
}
