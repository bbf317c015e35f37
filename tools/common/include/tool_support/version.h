#pragma once
// The version every tool prints for --version: the project's, set by the build.

namespace tool_support {

// "0.1.0" and the like.
const char* ProjectVersion();

// Prints "NAME VERSION" on standard output for --version.
void PrintVersion(const char* toolName);

}  // namespace tool_support
