#pragma once
// The log tag of the machine information.
namespace velmora::agent::kelvo {
inline constexpr char kCommonTag[] = "KELVO_COMMON: ";
}  // namespace velmora::agent::kelvo
