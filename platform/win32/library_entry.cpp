// The library's entry point. mingw-w64's start-up code calls DllMain after it has made
// the library's static objects; its run-time library carries a DllMain of its own that
// does nothing, used only when the link finds none, which is why this file is linked
// into the library as an object file and never through a static library.

#include <windows.h>

#include "platform/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  // The library has no use for a call on every thread start and end.
  ::DisableThreadLibraryCalls(instance);
  return platform::OnLibraryLoad() ? TRUE : FALSE;
}
