// A library for the shared-library tests. It counts how often its start ran and, as it
// was built, accepts or refuses the load.

#include "platform/library_entry.h"

#if defined(_WIN32)
#define RL_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define RL_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int starts = 0;
}

bool platform::OnLibraryLoad() {
  ++starts;
  return RL_MODULE_ACCEPTS != 0;
}

RL_MODULE_EXPORT int rl_test_module_starts() { return starts; }
