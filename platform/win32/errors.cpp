// The system's error numbering is the Windows one, so a system error (a 16-bit number,
// Windows Sockets numbers included) needs no translation.

#include "platform/errors.h"

namespace platform {

int TranslateNativeError(int nativeError) {
  if (nativeError >= 0 && nativeError <= 0xFFFF) return nativeError;
  return 0x20000000 | nativeError;
}

}  // namespace platform
