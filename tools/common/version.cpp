/*
 * Hands out the version text that the build defines as RL_PROJECT_VERSION.
 */
#include "tool_support/version.h"

namespace tool_support {

const char* ProjectVersion() { return RL_PROJECT_VERSION; }

}  // namespace tool_support
