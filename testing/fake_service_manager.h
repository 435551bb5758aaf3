#pragma once
// A fake service manager (systemctl or service) among the fake programs: a recorder
// (FakePrograms::addRecorder, so FakePrograms::arguments reads its calls) that exits
// per verb with the status given, or, when it is negative, ends the shell that ran it
// with signal -status. Verbs not listed exit with 0. The verb is the first argument,
// or for "service" the second ("service quorin stop"). extraShell runs before the exit.
#include <map>
#include <string>
#include <vector>

#include "testing/fake_programs.h"

namespace vhtest {

// Service-manager calls as FakePrograms::arguments reads them.
using ServiceCalls = std::vector<std::vector<std::string>>;
// What restarting the product's service for a change asks of the service manager.
inline const ServiceCalls kServiceStopStart = {
    {"stop", "quorin"}, {"reset-failed", "quorin-daemon"}, {"start", "quorin"}};

void addServiceManager(const FakePrograms& fakes, const std::string& name,
                       const std::map<std::string, int>& exitByVerb = {}, const std::string& extraShell = "");

// The text as one single-quoted shell word.
std::string shellWord(const std::string& text);

}  // namespace vhtest
