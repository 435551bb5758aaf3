/*
 * Numbers the tool's actions; None, 0, means no action option was given. actionOptionName indexes
 * its name table by these values, so codes must stay dense and in table order.
 */
#pragma once

namespace velmora::configure {

// The tool's internal action number; every action option selects one.
enum class ActionCode : int {
  None = 0,
  XPathRead = 1,
  XPathWrite = 2,
  FetchUrl = 3,
  GetSetting = 4,
  SetSetting = 5,
  CheckIntegrity = 6,
  ProxyString = 7,
  RelayLogger = 8,
  PostData = 9,
  PutData = 10,
  StelkMigrate = 11,
  ToggleLogs = 12,
  DeliverAll = 13,
  Restart = 14,
  CheckFeature = 15,
  ConfigureRelayKey = 16,
  PrintModules = 17,
  ForensicArtifacts = 18,
  DistroPackageManager = 19,
  DistroPackageFormat = 20,
  CloudPlatform = 21,
  CloudInstanceId = 22,
  NetworkMonitor = 23,
  CheckFanotifyExec = 24,
  Firewall = 25,
};

}  // namespace velmora::configure
