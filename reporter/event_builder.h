#pragma once
// The reporter's argument grammar: one command line to one event.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reporter/events/basic_event.h"
#include "reporter/events/crash_event.h"
#include "reporter/events/scan_types.h"
#include "reporter/events/signatures_info.h"

namespace velmora::agent::kelvo {

// What the events read beyond the command line; the defaults are the machine's.
struct EventSources {
  DaemonScanSettingsReader readScanSettings = readDaemonScanSettings;
  std::filesystem::path modulesDir = defaultModulesDir();
  std::string libcVersion = runningLibcVersion();
};

// Builds the event that the arguments (the program name first, then the kind and its
// fields) ask for. When there is none to build, logs why with the tag "MAIN: " and
// returns null; the run then ends with exit status 1.
std::unique_ptr<BasicEvent> buildEvent(const std::vector<std::string>& args, const EventSources& sources = {});

}  // namespace velmora::agent::kelvo
