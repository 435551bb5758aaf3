// The processor description from the first block of the processor table.
#include <exception>
#include <string>

#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/system/key_value_file.h"
#include "reporter/system/machine_info.h"

namespace velmora::agent::kelvo {

namespace {

// This error text is shared by both architectures when a wanted key stays empty.
constexpr char kNoDescription[] = "cannot assemble CPU description";

// Fills the wanted keys from the processor table; true when each got a value.
bool readProcessorTable(const SystemPaths& paths, WantedKeys& wanted) {
  // Keys that appear only after the first processor block stay empty, as the later-block test
  // expects, and a missing table leaves every key empty.
  getKeyValuePairs((paths.proc / "cpuinfo").string(), wanted, ':');
  // A key that is present but has an empty value also counts as missing.
  for (const auto& [key, value] : wanted)
    if (value.empty()) return false;
  return true;
}

}  // namespace

void getX86CpuDescription(std::string& description, const SystemPaths& paths) {
  description.clear();
  try {
    WantedKeys keys = {{"vendor_id", ""}, {"cpu family", ""}, {"model", ""}, {"model name", ""}, {"stepping", ""}};
    if (!readProcessorTable(paths, keys)) {
      VH_ERROR(kCommonTag << kNoDescription);
      return;
    }
    // For the test block this gives "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz | GenuineIntel
    // Family 6 Model 140 Stepping 1".
    description = keys["model name"] + " | " + keys["vendor_id"] + " Family " + keys["cpu family"] + " Model " +
                  keys["model"] + " Stepping " + keys["stepping"];
  } catch (const std::exception& e) {
    VH_ERROR(kCommonTag << caughtExceptionText(e));
  }
}

void getArmCpuDescription(std::string& description, const SystemPaths& paths) {
  description.clear();
  try {
    WantedKeys keys = {{"CPU implementer", ""}, {"CPU part", ""}, {"CPU architecture", ""}, {"CPU variant", ""}};
    if (!readProcessorTable(paths, keys)) {
      VH_ERROR(kCommonTag << kNoDescription);
      return;
    }
    // Base 16 accepts the codes with or without 0x, so "61" is read as 0x61. Text that is not
    // hexadecimal throws, and the catch below leaves the description empty.
    const unsigned long implementer = std::stoul(keys["CPU implementer"], nullptr, 16);
    const unsigned long part = std::stoul(keys["CPU part"], nullptr, 16);
    // Architecture and variant are copied as text, so a variant of 0x0 stays "0x0".
    description = getArmImplementerName(implementer) + " " + getArmPartName(implementer, part) + " |" +
                  " Architecture " + keys["CPU architecture"] + " Variant " + keys["CPU variant"];
  } catch (const std::exception& e) {
    VH_ERROR(kCommonTag << caughtExceptionText(e));
  }
}

void getCpuDescription(std::string& description, const SystemPaths& paths) {
#if defined(__aarch64__)
  // Any build other than aarch64, including 32-bit x86, reads the x86 keys.
  getArmCpuDescription(description, paths);
#else
  getX86CpuDescription(description, paths);
#endif
}

}  // namespace velmora::agent::kelvo
