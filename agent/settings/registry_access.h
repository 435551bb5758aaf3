#pragma once
// How the programs reach registries: the process's own (the only writable one)
// and the cached read-only registries of other components.
#include <string>

#include "agent/settings/settings_registry.h"

namespace velmora::agent {

// The process's own registry, built on the first call for the named store (an
// empty name: the executable's own); later names are ignored. Lives until exit. A
// failure while building reaches the caller, and the next call tries again.
SettingsRegistry& getOwnSettingsRegistry(const std::string& name);

// The registry of the named component, loaded on first use and kept until exit
// (never reloaded). The empty name or the program's own name gives the own
// registry when this code is part of the program itself (checkRegistryModule).
// Throws std::runtime_error "failed to insert a new SettingsRegistryRead instance".
SettingsRegistryRead& getSettingsRegistry(const std::string& name);

// Whether the module that holds this code is the program itself, that is, whether
// its file name (without directory and extension) is defaultRegistryName. Computed
// once per process.
bool checkRegistryModule();

}  // namespace velmora::agent
