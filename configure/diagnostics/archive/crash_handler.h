#pragma once
// What the kernel does with core dumps: the handler a core pattern names, the abrt
// dump location, and which of the installation's programs are the product's.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::configure {

struct HandlerChoice {
  int handler = 0;                         // a CrashHandler
  std::optional<std::string> extraFolder;  // a dump folder the pattern adds (handler 3)
};

// The handler of a core pattern (its line break included or not). A pipe to an
// unknown program, or an absolute pattern whose folder does not exist below root,
// gives nothing.
std::optional<HandlerChoice> chooseCrashHandler(const std::string& pattern, const std::filesystem::path& root = "/");

// The first "DumpLocation" of an abrt.conf, or nothing (also when its value is empty).
std::optional<std::string> abrtDumpLocation(const std::filesystem::path& abrtConf);

// The names of the entries of the folder that start with a 20-byte ELF header of type
// 3 (position-independent executable or shared object), sorted.
std::vector<std::string> findProductExecutables(const std::filesystem::path& binDir);

// The first name of the list that occurs anywhere in text, or nothing.
const std::string* firstProgramIn(const std::string& text, const std::vector<std::string>& programs);

// A folder as the host sees it, below the given root ("/" in production).
std::filesystem::path belowRoot(const std::filesystem::path& root, const std::string& folder);

}  // namespace velmora::configure
