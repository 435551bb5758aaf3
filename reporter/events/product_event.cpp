/*
 * Implements the base of product events and the install and uninstall events. The base writes the
 * exit reason text and code. The install event runs the base before adding its pinned version, and
 * the uninstall event adds nothing of its own.
 */
#include "reporter/events/product_event.h"

#include "reporter/events/exit_reason.h"

using velmora::agent::kelvo::getExitReason;

// Every product event carries the reporter's shared event version.
ProductEvent::ProductEvent(std::string name, uint16_t statusCode, std::string reasonText)
    : BasicEvent(std::move(name), velmora::agent::kelvo::kEventVersion),
      status(statusCode),
      statusText(std::move(reasonText)) {}

void ProductEvent::fieldsToJson(nlohmann::json& out) const {
  // A non-empty status text wins over the table; with status 2 and empty text the reason is
  // "error_download_failed".
  out["exit_reason"] = statusText.empty() ? getExitReason(status) : statusText;
  out["exit_reason_code"] = status;
}

void ProductEvent::describe(std::ostream& out) const {
  // The description always shows the table's reason, even when a status text was supplied.
  out << " | status: " << status << " - " << getExitReason(status);
}

InstallEvent::InstallEvent(uint16_t statusCode, std::string reasonText, std::string pinned)
    : ProductEvent(kName, statusCode, std::move(reasonText)), pinnedVersion(std::move(pinned)) {}

void InstallEvent::fieldsToJson(nlohmann::json& out) const {
  ProductEvent::fieldsToJson(out);
  // Written even when the pinned version is empty.
  out["vh_pinned_version"] = pinnedVersion;
}

void InstallEvent::describe(std::ostream& out) const {
  ProductEvent::describe(out);
  out << " | vh_pinned_version: " << pinnedVersion;
}

UninstallEvent::UninstallEvent(uint16_t statusCode, std::string reasonText)
    : ProductEvent(kName, statusCode, std::move(reasonText)) {}
