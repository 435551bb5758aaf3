#pragma once
#include <filesystem>

namespace velmora::agent::kelvo {

// Replaces the start-up console logger by the one <installDir>/etc/quorind.json asks
// for, named "vhaur". A file that cannot be loaded or a logger set-up it cannot follow
// leaves the logger then in force, without a message: the run goes on either way.
void setUpReporterLogger(const std::filesystem::path& installDir);

// The entry point after start-up: logger, event, delivery. Returns the exit status.
int reporterMain(int argc, char** argv);

}  // namespace velmora::agent::kelvo
