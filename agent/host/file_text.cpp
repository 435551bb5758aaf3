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

bool readFirstLine(const std::filesystem::path& path, std::string& line) {
  line.clear();
  std::ifstream file(path);
  if (!file.is_open()) return false;
  try {
    if (std::getline(file, line)) return true;
  } catch (const std::ios_base::failure&) {
  }
  line.clear();
  return false;
}

}  // namespace velmora::agent
