#pragma once
// Where the support archive collects its files: a fresh folder of its own below the
// installation's var/tmp, named after the host and the time.
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::configure {

// "varnholt_<host>_<seconds>"; a "/" in the host name is replaced by "_" so the
// name stays one path component.
std::string collectionFolderName(const std::string& host, int32_t seconds);

// Whether the installation directory is unfit for an archive: "/" would archive
// the whole /etc and delete /var/log.
bool installDirIsRoot(const std::filesystem::path& installDir);

}  // namespace velmora::configure
