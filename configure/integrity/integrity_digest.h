#pragma once
// The digests of the integrity check, written as lowercase hexadecimal text.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::configure {

// SHA-512 of the bytes; throws std::runtime_error when the library fails.
std::string sha512Hex(std::string_view bytes);

// MD5 of a file read in blocks of 4096 bytes. Empty when the file does not open or
// is not a regular file once links are followed (a FIFO would block the check).
// Throws std::runtime_error with the failed digest step.
std::string fileMd5Hex(const std::filesystem::path& path);

}  // namespace velmora::configure
