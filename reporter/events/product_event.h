#pragma once
// Events about the product itself: installed, uninstalled (here), updated and
// modified (their own files). Their status is an installer or product exit code.
#include <cstdint>
#include <string>

#include "reporter/events/basic_event.h"

class ProductEvent : public velmora::agent::kelvo::BasicEvent {
 public:
  ProductEvent(std::string name, uint16_t status, std::string statusText);
  // "exit_reason" (the status text, else the table's reason) and "exit_reason_code".
  void fieldsToJson(nlohmann::json& out) const override;
  void describe(std::ostream& out) const override;

  uint16_t status = 0;
  std::string statusText;  // empty: the reason comes from the exit-reason table
};

class InstallEvent : public ProductEvent {
 public:
  static constexpr const char* kName = "m_sensor_installed";
  InstallEvent(uint16_t status, std::string statusText, std::string pinnedVersion);
  void fieldsToJson(nlohmann::json& out) const override;
  void describe(std::ostream& out) const override;

  std::string pinnedVersion;
};

class UninstallEvent : public ProductEvent {
 public:
  static constexpr const char* kName = "m_sensor_uninstalled";
  UninstallEvent(uint16_t status, std::string statusText);
};
