#pragma once
#include <cstdint>
#include <string>

namespace velmora::agent::kelvo {

// The reason text of an installer or product exit status; "error_unknown" for a
// status the table does not know.
std::string getExitReason(uint16_t status);

}  // namespace velmora::agent::kelvo
