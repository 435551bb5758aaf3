// Vendor and core names of ARM processors by the processor table's implementer and
// part codes. A part code is looked up only under its own implementer.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "reporter/system/machine_info.h"

namespace velmora::agent::kelvo {

namespace {

// One implementer code's entry: its vendor text and the core names of its own part codes, so the
// same part number under two implementers never collides.
struct Implementer {
  const char* vendor;
  // Keyed by part code; a code missing here makes getArmPartName fall back to the hexadecimal text
  // of the part.
  std::map<unsigned long, const char*> parts;
};

const std::map<unsigned long, Implementer>& armImplementers() {
  // Built on the first call as a function-local static, whose initialization C++ runs once even
  // with concurrent callers; both lookups share it.
  static const std::map<unsigned long, Implementer> table = {
      {0x41, {"ARM", {{0xd00, "Foundation"},  {0xd03, "Cortex-A53"},  {0xd04, "Cortex-A35"},   {0xd05, "Cortex-A55"},
                      {0xd07, "Cortex-A57"},  {0xd08, "Cortex-A72"},  {0xd09, "Cortex-A73"},   {0xd0a, "Cortex-A75"},
                      {0xd0b, "Cortex-A76"},  {0xd0c, "Neoverse-N1"}, {0xd0d, "Cortex-A77"},   {0xd0f, "Aem-v8"},
                      {0xd40, "Neoverse-V1"}, {0xd41, "Cortex-A78"},  {0xd42, "Cortex-A78ae"}, {0xd44, "Cortex-X1"},
                      {0xd46, "Cortex-A510"}, {0xd47, "Cortex-A710"}, {0xd48, "Cortex-X2"},    {0xd49, "Neoverse-N2"},
                      {0xd4b, "Cortex-A78c"}, {0xd4d, "Cortex-A715"}}}},
      {0x42, {"BRCM", {{0x100, "Brahma-B53"}, {0x516, "Vulcan"}}}},
      {0x43,
       {"CAVIUM",
        {{0xa1, "ThunderX"},
         {0xa2, "ThunderX-81xx"},
         {0xa3, "ThunderX-83xx"},
         {0xaf, "ThunderX2"},
         {0xb1, "OctX2-98xx"},
         {0xb2, "OctX2-96xx"},
         {0xb3, "OctX2-95xx"},
         {0xb4, "OctX2-95xxN"},
         {0xb5, "OctX2-95xxMM"},
         {0xb6, "OctX2-95xxO"}}}},
      {0x46, {"FUJITSU", {{0x1, "A64fx"}}}},
      {0x48, {"HISI", {{0xd01, "TSV100"}}}},
      {0x4e, {"NVIDIA", {{0x3, "Denver"}, {0x4, "Carmel"}}}},
      {0x50, {"APM", {{0x0, "Potenza"}}}},
      {0x51,
       {"QCOM",
        {{0x200, "Kryo"},
         {0x800, "Kryo-2xx-gold"},
         {0x801, "Kryo-2xx-silver"},
         {0x803, "Kryo-3xx-silver"},
         {0x804, "Kryo-4xx-gold"},
         {0x805, "Kryo-4xx-silver"},
         {0xc00, "Falkor"}}}},
      {0x61,
       {"APPLE",
        {{0x22, "M1-IceStorm"},
         {0x23, "M1-FireStorm"},
         {0x24, "M1-IceStorm-pro"},
         {0x25, "M1-FireStorm-pro"},
         {0x28, "M1-IceStorm-max"},
         {0x29, "M1-FireStorm-max"},
         {0x32, "M2-Blizzard"},
         {0x33, "M2-Avalanche"},
         {0x34, "M2-Blizzard-pro"},
         {0x35, "M2-Avalanche-pro"},
         {0x38, "M2-Blizzard-max"},
         {0x39, "M2-Avalanche-max"}}}},
      {0xc0, {"AMPERE", {{0xac3, "Ampere1"}}}},
  };
  return table;
}

// The code in the alternate hexadecimal form: "0x" and lower-case digits, 0 as "0".
std::string alternateHex(unsigned long code) {
  // Room for "0x", two hexadecimal digits per byte of unsigned long, and the terminator: with an
  // 8-byte long that is 19 bytes, enough for 0xffffffffffffffff.
  char text[2 + 2 * sizeof code + 1];
  // The # flag adds "0x" only to nonzero values, so 0xd03 gives "0xd03" and 0 gives "0".
  std::snprintf(text, sizeof text, "%#lx", code);
  return text;
}

}  // namespace

std::string getArmImplementerName(unsigned long implementer) {
  const auto found = armImplementers().find(implementer);
  // A known implementer gives its vendor, e.g. 0x41 gives "ARM"; otherwise 0x99 gives "Implementer
  // 0x99".
  if (found != armImplementers().end()) return found->second.vendor;
  return "Implementer " + alternateHex(implementer);
}

std::string getArmPartName(unsigned long implementer, unsigned long part) {
  const auto found = armImplementers().find(implementer);
  if (found != armImplementers().end()) {
    // The part is looked up only in the found implementer's map: (0x41, 0xd03) gives "Cortex-A53",
    // while (0x42, 0xd03) falls through to "0xd03".
    const auto core = found->second.parts.find(part);
    if (core != found->second.parts.end()) return core->second;
  }
  // For an unknown implementer or part, the result is the part code alone in hex.
  return alternateHex(part);
}

}  // namespace velmora::agent::kelvo
