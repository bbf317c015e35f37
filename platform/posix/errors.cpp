/*
 * Maps errno values to Windows Sockets numbers in one switch; several share a result, so the
 * mapping cannot be reversed.
 */
#include <cerrno>
#include <netdb.h>

#include "platform/errors.h"

namespace platform {

int TranslateNativeError(int nativeError) {
  switch (nativeError) {
    case 0: return 0;
    case EINTR: return kWsaInterrupted;
    // Same result as ENOTSOCK, not kWsaBadHandle: callers are promised kWsaNotSocket for a late
    // call on a closed handle.
    case EBADF: return kWsaNotSocket;
    case EACCES:
    case EPERM: return kWsaAccessDenied;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInvalidArgument;
    case EMFILE:
    case ENFILE: return kWsaTooManySockets;
#if EAGAIN != EWOULDBLOCK
    // Where both names have one value, as on Linux, this label would duplicate the next and not
    // compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return kWsaWouldBlock;
    case EINPROGRESS: return kWsaInProgress;
    case EALREADY: return kWsaAlready;
    case ENOTSOCK: return kWsaNotSocket;
    case EDESTADDRREQ: return kWsaDestinationRequired;
    case EMSGSIZE: return kWsaMessageSize;
    case EPROTOTYPE: return kWsaProtocolType;
    case ENOPROTOOPT: return kWsaNoProtocolOption;
    case EPROTONOSUPPORT: return kWsaProtocolNotSupported;
    case EOPNOTSUPP: return kWsaOperationNotSupported;
    case EAFNOSUPPORT: return kWsaFamilyNotSupported;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return kWsaNetworkDown;
    case ENETUNREACH: return kWsaNetworkUnreachable;
    case ENETRESET: return kWsaNetworkReset;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET:
    // A send on a connection that can no longer be written to reads as a reset, as ECONNRESET
    // does.
    case EPIPE: return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case EISCONN: return kWsaIsConnected;
    case ENOTCONN: return kWsaNotConnected;
    case ESHUTDOWN: return kWsaShutdown;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case EHOSTDOWN: return kWsaHostDown;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    // The native number stays readable in the low bits: ENOENT, 2 on Linux, gives 0x20000002,
    // which cannot be taken for success or a Windows Sockets number.
    default: return 0x20000000 | nativeError;
  }
}

}  // namespace platform
