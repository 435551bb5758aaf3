#pragma once
// The statuses that several actions return besides 0 (success) and 1 (a usage or
// operation error). main returns an action's value and the shell sees its low eight
// bits: 1627 arrives as 91, 0x80070032 as 50.
namespace velmora::configure {

// The action failed on its own account: a service command that a signal ended or whose
// shell did not run, a command that could not be started, an archive not made, an
// unreadable kernel release or daemon configuration.
inline constexpr int kActionFailed = 1627;

// The action cannot be done on this machine or with this product: a module not
// installed, a kernel too old, a feature this build does not have.
inline constexpr int kNotSupported = static_cast<int>(0x80070032u);

}  // namespace velmora::configure
