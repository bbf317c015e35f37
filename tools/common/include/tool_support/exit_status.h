#pragma once
// The exit status every tool gives for a command line it cannot use: the usual value
// for a usage error on Unix-like systems, so that scripts test one number for all of them.

namespace tool_support {

inline constexpr int kExitUsage = 64;

}  // namespace tool_support
