#include "configure/diagnostics/archive/crash_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "agent/fs/file_text.h"
#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/ascii_text.h"
#include "configure/diagnostics/archive/crash_tables.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

constexpr size_t kElfHeaderBytes = 20;
constexpr unsigned char kElfTypeDynamic = 3;
constexpr char kDumpLocationKey[] = "DumpLocation";
constexpr char kBlanks[] = " \t\r";

// The most product programs kept from the bin folder: far more than an installation has.
constexpr size_t kMostExecutables = 1024;

bool isProductElf(int folderFd, const std::string& name) {
  // A FIFO in the folder must not stall the collection.
  struct stat status {};
  const agent::UniqueFd fd = openSourceFileAt(folderFd, name, status);
  if (!fd) return false;
  std::array<unsigned char, kElfHeaderBytes> header{};
  size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::pread(fd.get(), header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' && header[16] == kElfTypeDynamic;
}

}  // namespace

std::filesystem::path belowRoot(const std::filesystem::path& root, const std::string& folder) {
  return root / std::filesystem::path(folder).relative_path();
}

std::optional<HandlerChoice> chooseCrashHandler(const std::string& text, const std::filesystem::path& root) {
  std::string pattern = text;
  while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == '\r')) pattern.pop_back();
  if (pattern.starts_with("|")) {
    for (const auto& [id, name] : crashToolNames())
      if (pattern.find(name) != std::string::npos) return HandlerChoice{id, std::nullopt};
    return std::nullopt;
  }
  if (pattern.starts_with("/")) {
    const std::string folder = std::filesystem::path(pattern.substr(0, pattern.find(' '))).parent_path().string();
    if (!agent::openFolder(belowRoot(root, folder))) return std::nullopt;
    return HandlerChoice{kKernelCoreFile, folder};
  }
  // Relative to the crashing process's working folder: "/" is the best guess.
  return HandlerChoice{kKernelCoreFile, std::string("/")};
}

std::optional<std::string> abrtDumpLocation(const std::filesystem::path& abrtConf) {
  // Read as a regular file within the configuration bound: a FIFO or a huge file in its
  // place neither holds the collection up nor fills the memory.
  std::string text;
  if (!agent::readBoundedFile(abrtConf, text)) return std::nullopt;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (agent::trimChars(line.substr(0, equals), kBlanks) != kDumpLocationKey) continue;
    // An empty value is no location: "/" must not become a dump folder.
    std::string location = agent::trimChars(line.substr(equals + 1), kBlanks);
    if (location.empty()) return std::nullopt;
    return location;
  }
  return std::nullopt;
}

std::vector<std::string> findProductExecutables(const std::filesystem::path& binDir) {
  std::vector<std::string> names;
  const agent::UniqueFd folder = agent::openFolder(binDir);
  if (!folder) return names;
  agent::FolderNames entries(folder.get());
  for (std::string name; names.size() < kMostExecutables && entries.next(name);)
    if (isProductElf(folder.get(), name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

const std::string* firstProgramIn(const std::string& text, const std::vector<std::string>& programs) {
  for (const std::string& program : programs)
    if (text.find(program) != std::string::npos) return &program;
  return nullptr;
}

}  // namespace velmora::configure
