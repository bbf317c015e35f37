#ifndef QUORELL_H
#define QUORELL_H
/* The peer services library: four C functions through which a host program finds the
 * recorders on its network.
 *
 * Calling order: InitializePeerDLL, then any number of GetPeerList and
 * getRecorderDetails calls (the first one starts the engine; peers appear after a few
 * seconds, so poll), then UnInitializePeerDLL. The functions are not to be called
 * concurrently with each other.
 *
 * The host provides one PeerEntry per recorder that may be listed: at most 200 are ever
 * written. count and found are written only when at least one recorder is listed, so
 * set them beforehand. Texts are 0-terminated narrow texts: in the ANSI code page on
 * Windows, UTF-8 on Linux.
 *
 * On Windows the library is Quorell.dll; its four functions are exported under their
 * plain names, cdecl. A host that loads it at run time finds them by name and calls them
 * through the pointer types below. */

#include <stdint.h>

#if defined(_WIN32)
/* The library's .def file names its exports. */
#if defined(QUORELL_BUILDING_LIBRARY)
#define QUORELL_API
#else
#define QUORELL_API __declspec(dllimport)
#endif
#define QUORELL_CALL __cdecl
#else
#define QUORELL_API __attribute__((visibility("default")))
#define QUORELL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QUORELL_MAX_ENTRIES 200

#pragma pack(push, 1)
typedef struct PeerEntry {
  char NameText[32];     /* offset 0: the recorder's name */
  char AddressText[22];  /* offset 32: "a.b.c.d" */
  char SerialText[22];   /* offset 54: "ul-%6d" */
  char FirmwareText[22]; /* offset 76: firmware version */
  uint8_t Flag;          /* offset 98: the recorder's device flag */
} PeerEntry;
#pragma pack(pop)

QUORELL_API void QUORELL_CALL InitializePeerDLL(void);
QUORELL_API void QUORELL_CALL GetPeerList(PeerEntry** entries, const char* localAddress, int32_t instance,
                                          int32_t* count, uint8_t* found);
QUORELL_API uint8_t QUORELL_CALL getRecorderDetails(PeerEntry** entries, const char* localAddress,
                                                    int32_t instance, int32_t* count, uint8_t* found,
                                                    const char* recorderAddress);
QUORELL_API void QUORELL_CALL UnInitializePeerDLL(void);

typedef void(QUORELL_CALL* InitializePeerDLLFunction)(void);
typedef void(QUORELL_CALL* GetPeerListFunction)(PeerEntry** entries, const char* localAddress, int32_t instance,
                                                int32_t* count, uint8_t* found);
typedef uint8_t(QUORELL_CALL* getRecorderDetailsFunction)(PeerEntry** entries, const char* localAddress,
                                                          int32_t instance, int32_t* count, uint8_t* found,
                                                          const char* recorderAddress);
typedef void(QUORELL_CALL* UnInitializePeerDLLFunction)(void);

#ifdef __cplusplus
}
static_assert(sizeof(PeerEntry) == 99, "PeerEntry is a 99-byte record");
#endif

#endif
