// The library's start as an ELF constructor: it runs when the dynamic loader maps the
// library, after the library's own static objects are made.

#include "platform/library_entry.h"
#include "platform/trace.h"

namespace {

__attribute__((constructor)) void StartLibrary() {
  if (!platform::OnLibraryLoad()) {
    RL_TRACE(platform::TraceChannel::kPlatform, "library start failed; the library is loaded all the same");
  }
}

}  // namespace
