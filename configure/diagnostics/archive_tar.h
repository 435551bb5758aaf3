#pragma once
#include <filesystem>
#include <string>

namespace velmora::configure {

// Archives the folder `name` of workDir into a new gzip-compressed tar file, with tar
// listing every added file on standard output. The archive is created exclusively
// with mode 0640 before tar fills it through its descriptor, so it is never readable
// by others and never a planted file or link. Any non-zero status of tar is a
// failure, and what it left is removed. True when the archive was made.
bool createTarArchive(const std::filesystem::path& workDir, const std::string& name,
                      const std::filesystem::path& archive);

}  // namespace velmora::configure
