#pragma once
#include <filesystem>

#include <nlohmann/json.hpp>

namespace velmora::agent::kelvo {

// <install>/var/lib/modules, where each module folder may hold an "update.jso".
std::filesystem::path defaultModulesDir();

// Sets out to an object with one member per module folder whose update file names a
// version: {"<folder>": {"timestamp": <32-bit>, "version": "<text>"}}; an empty object
// when there is none. A missing or unreadable folder gives the empty object. Throws
// when an update file is not JSON, lacks a string "version" or a numeric or boolean
// "timestamp".
void getSignaturesInfo(nlohmann::json& out, const std::filesystem::path& modulesDir = defaultModulesDir());

}  // namespace velmora::agent::kelvo
