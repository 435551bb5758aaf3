/*
 * Turns facts about the machine into one word on out: a detected cloud's provider or instance id,
 * or the package manager or package format that distribution detection found. Each print function
 * maps its input to a word, or to nullptr when there is no answer, and leaves the output to
 * printWord. printWord writes either the word or a fixed error, so all four queries share one
 * output rule. The handle functions feed them from CloudPlatform::instance and the two detectors.
 */
#include "configure/queries/platform_queries.h"

#include <ostream>
#include <string>

#include "configure/action/result_output.h"

namespace velmora::configure {
namespace {

constexpr char kNoCloud[] = "Error: no cloud platform has been detected\n";
constexpr char kNoPackageManager[] = "Error: failed to determine the package manager\n";
constexpr char kNoPackageFormat[] = "Error: failed to determine the package format\n";

// The word and a line end on out and 0, or the error on err and 1 when there is no word.
int printWord(const char* word, const char* error, std::ostream& out, std::ostream& err) {
  // Only nullptr means there is no answer. An empty provider or instance id of a detected platform
  // still prints as an empty line with status 0.
  if (word == nullptr) {
    err << error << std::flush;
    return 1;
  }
  // Status is 1 also when printResult fails to write the word.
  return printResult(out, err, std::string(word) + '\n') ? 0 : 1;
}

const char* managerWord(PackageManagerKind manager) {
  switch (manager) {
    case PackageManagerKind::Apt:
      return "apt";
    case PackageManagerKind::Dnf:
      return "dnf";
    case PackageManagerKind::Tdnf:
      return "tdnf";
    case PackageManagerKind::Yum:
      return "yum";
    case PackageManagerKind::Zypper:
      return "zypper";
    case PackageManagerKind::None:
      break;
  }
  // None, and any value outside the listed enumerators, gives nullptr and so the package-manager
  // error.
  return nullptr;
}

const char* formatWord(PackageFormat format) {
  switch (format) {
    case PackageFormat::Deb:
      return "deb";
    case PackageFormat::Rpm:
      return "rpm";
    case PackageFormat::None:
      break;
  }
  // The same holds for formats: anything but Deb or Rpm leads to the package-format error.
  return nullptr;
}

}  // namespace

int printCloudPlatform(const agent::CloudPlatform& platform, std::ostream& out, std::ostream& err) {
  // Only the detected flag decides between the word and the error; the provider string's contents
  // are not checked.
  return printWord(platform.detected ? platform.provider.c_str() : nullptr, kNoCloud, out, err);
}

int printCloudInstanceId(const agent::CloudPlatform& platform, std::ostream& out, std::ostream& err) {
  return printWord(platform.detected ? platform.instanceId.c_str() : nullptr, kNoCloud, out, err);
}

int printPackageManager(PackageManagerKind manager, std::ostream& out, std::ostream& err) {
  return printWord(managerWord(manager), kNoPackageManager, out, err);
}

int printPackageFormat(PackageFormat format, std::ostream& out, std::ostream& err) {
  return printWord(formatWord(format), kNoPackageFormat, out, err);
}

int handleCloudPlatform(const ToolOptions&, const ToolStreams& streams) {
  return printCloudPlatform(agent::CloudPlatform::instance(), streams.out, streams.err);
}

int handleCloudInstanceId(const ToolOptions&, const ToolStreams& streams) {
  return printCloudInstanceId(agent::CloudPlatform::instance(), streams.out, streams.err);
}

int handleDistroPackageManager(const ToolOptions&, const ToolStreams& streams) {
  return printPackageManager(detectPackageManager(), streams.out, streams.err);
}

int handleDistroPackageFormat(const ToolOptions&, const ToolStreams& streams) {
  return printPackageFormat(detectPackageFormat(), streams.out, streams.err);
}

}  // namespace velmora::configure
