#pragma once
// The digests of the integrity check, written as lowercase hexadecimal text.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::configure {

// SHA-512 of the bytes; throws std::runtime_error when the library fails.
std::string sha512Hex(std::string_view bytes);

// MD5 of at most bound bytes of the open file fd from its position (the size seen at
// its open, so a file that grows meanwhile still ends). Empty when a read fails.
// Throws std::runtime_error with the failed digest step.
std::string fileMd5Hex(int fd, std::uint64_t bound);

}  // namespace velmora::configure
