// The memory size in GiB from the memory table.
#include <exception>
#include <string>

#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/system/key_value_file.h"
#include "reporter/system/machine_info.h"

namespace velmora::agent::kelvo {

void getRamSize(uint32_t& size, const SystemPaths& paths) {
  size = 0;
  try {
    std::string total;
    if (!getValueOfKey((paths.proc / "meminfo").string(), "MemTotal", total, ':')) {
      VH_ERROR(kCommonTag << "cannot determine RAM size");
      return;
    }
    const unsigned long kibibytes = std::stoul(total);  // the unit text after the digits is ignored
    size = static_cast<uint32_t>((kibibytes >> 20) + 1);
  } catch (const std::exception& e) {
    VH_ERROR(kCommonTag << caughtExceptionText(e));
  }
}

}  // namespace velmora::agent::kelvo
