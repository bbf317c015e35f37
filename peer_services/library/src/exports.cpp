// The four exported functions. One locator per process, made by InitializePeerDLL and
// destroyed by UnInitializePeerDLL; the sockets library is started when the library is
// loaded.

#include <new>

#include "platform/library_entry.h"
#include "platform/socket.h"
#include "quorell.h"
#include "quorell/library_start.h"
#include "quorell/locate_devices_dlg.h"

bool platform::OnLibraryLoad() { return quorell::StartAtLoad(&platform::net::StartSockets); }

namespace {
quorell::CLocateDevicesDlg* locator = nullptr;
}

extern "C" {

QUORELL_API void QUORELL_CALL InitializePeerDLL(void) {
  if (locator == nullptr) locator = new (std::nothrow) quorell::CLocateDevicesDlg();
}

QUORELL_API void QUORELL_CALL GetPeerList(PeerEntry** entries, const char* localAddress, int32_t instance,
                                          int32_t* count, uint8_t* found) {
  // Before InitializePeerDLL or after UnInitializePeerDLL there is nothing to list.
  if (locator == nullptr) return;
  locator->GetPeerList(entries, localAddress, instance, count, found);
}

QUORELL_API uint8_t QUORELL_CALL getRecorderDetails(PeerEntry** entries, const char* localAddress,
                                                    int32_t instance, int32_t* count, uint8_t* found,
                                                    const char* recorderAddress) {
  if (locator == nullptr) return 0;
  return locator->GetRecorderDetails(entries, localAddress, instance, count, found, recorderAddress);
}

QUORELL_API void QUORELL_CALL UnInitializePeerDLL(void) {
  if (locator == nullptr) return;
  locator->StopEngineWhenSettled();
  delete locator;
  locator = nullptr;
}

}  // extern "C"
