#include "agent/host/file_text.h"

#include <fstream>
#include <iterator>

namespace velmora::agent {

bool readWholeFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  try {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // a read error, such as a directory's
  }
  return !file.bad();
}

}  // namespace velmora::agent
