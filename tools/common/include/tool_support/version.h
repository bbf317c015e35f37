#pragma once
// The version every tool prints for --version: the project's, set by the build.

namespace tool_support {

// "0.1.0" and the like.
const char* ProjectVersion();

}  // namespace tool_support
