#pragma once
// Which product log trees the support archive may copy and delete, and their deletion.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace velmora::configure {

// Why a log tree must be neither copied nor emptied: it is, or links to, "/" or a
// folder holding the installation (copying it would copy the file system, or the
// collection into itself; emptying it would delete the product), or it lies outside
// the installation and links to the installation or a folder inside it. Nothing when
// safe or absent (a dangling link too).
std::optional<std::string> unsafeLogTree(const std::filesystem::path& tree, const std::filesystem::path& installDir);

// Deletes a log tree: a symbolic link keeps itself and the folder it points to and
// loses every entry of that folder; anything else is removed with everything in it.
// Errors are ignored.
void deleteLogTree(const std::filesystem::path& tree);

}  // namespace velmora::configure
