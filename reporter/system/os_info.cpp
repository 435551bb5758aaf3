// Operating-system name, kernel release and the build's architecture word.
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "agent/fs/file_text.h"
#include "agent/host/ascii_text.h"
#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/system/key_value_file.h"
#include "reporter/system/machine_info.h"

namespace velmora::agent::kelvo {

namespace {

#if defined(__x86_64__)
// The word is chosen at compile time, and any other architecture stops the build.
constexpr char kArchitecture[] = "x64";
#elif defined(__i386__)
constexpr char kArchitecture[] = "x86";
#elif defined(__aarch64__)
constexpr char kArchitecture[] = "arm64";
#else
#error "unsupported architecture"
#endif

// Release files read when os-release names nothing, in this order.
constexpr const char* kReleaseFiles[] = {"fedora-release", "centos-release", "redhat-release", "SuSE-release",
                                         "debian_version"};

// The pretty name of os-release, else the content of the first release file there is.
std::string distributionName(const SystemPaths& paths) {
  std::string name;
  // The root is joined as text, so an empty root reads /etc/os-release. Only double quotes are
  // trimmed, so trailing blanks in an unquoted name stay. A PRETTY_NAME that is found but empty
  // returns empty, with no fallbacks and no log.
  if (getValueOfKey(paths.osReleaseRoot + "/etc/os-release", "PRETTY_NAME", name, '=')) return trimChars(name, "\"");
  name.clear();
  // Only the first release file that exists is read, even when its content turns out empty or
  // unreadable.
  for (const char* file : kReleaseFiles) {
    const std::filesystem::path path = paths.etc / file;
    if (!std::filesystem::exists(path)) continue;
    if (!readRegularFile(path, name)) name.clear();
    // For SuSE only the first line is kept; with no newline, find gives npos and the whole text
    // stays.
    if (std::strcmp(file, "SuSE-release") == 0) name = name.substr(0, name.find('\n'));
    break;
  }
  name = trimChars(name, kAsciiWhiteSpace);
  // This line is logged only on the fallback path.
  if (name.empty()) VH_ERROR(kCommonTag << "cannot determine OS pretty name");
  return name;
}

}  // namespace

void getOsInfo(std::string& type, std::string& name, std::string& version, std::string& architecture,
               const SystemPaths& paths) {
  type = "Linux";
  name.clear();
  version.clear();
  architecture.clear();
  try {
    // A thrown lookup leaves name empty, so the kernel's system name below replaces it.
    name = distributionName(paths);
  } catch (const std::exception& e) {
    VH_ERROR(kCommonTag << caughtExceptionText(e));
  }
  utsname system{};
  if (::uname(&system) != 0) {
    const int error = errno;
    VH_ERROR(kCommonTag << "uname failed | errno: " << error << " | strerror(errno): " << std::strerror(error));
    // When uname fails, version and architecture stay empty, while a name already found is kept.
    return;
  }
  if (name.empty()) name = system.sysname;
  version = system.release;
  architecture = kArchitecture;
}

}  // namespace velmora::agent::kelvo
