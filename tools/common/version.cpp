#include "tool_support/version.h"

#include <cstdio>

namespace tool_support {

const char* ProjectVersion() { return RL_PROJECT_VERSION; }

void PrintVersion(const char* toolName) { std::printf("%s %s\n", toolName, RL_PROJECT_VERSION); }

}  // namespace tool_support
