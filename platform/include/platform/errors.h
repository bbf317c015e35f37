#pragma once
// One error numbering for the whole system: the Windows Sockets and Win32 numbers the
// protocol code already speaks. Each backend translates its native errors into these.

#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kErrorAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr int kErrorAlreadyExists = 183;   // ERROR_ALREADY_EXISTS
inline constexpr int kErrorNotOwner = 288;        // ERROR_NOT_OWNER
inline constexpr int kErrorInvalidParameter = 87; // ERROR_INVALID_PARAMETER
inline constexpr int kErrorTooManyObjects = 87;   // a wait on more than 64 objects fails like this

// Windows Sockets numbers.
inline constexpr int kWsaInterrupted = 10004;        // WSAEINTR
inline constexpr int kWsaBadHandle = 10009;          // WSAEBADF
inline constexpr int kWsaAccessDenied = 10013;       // WSAEACCES
inline constexpr int kWsaFault = 10014;              // WSAEFAULT
inline constexpr int kWsaInvalidArgument = 10022;    // WSAEINVAL
inline constexpr int kWsaTooManySockets = 10024;     // WSAEMFILE
inline constexpr int kWsaWouldBlock = 10035;         // WSAEWOULDBLOCK
inline constexpr int kWsaInProgress = 10036;         // WSAEINPROGRESS
inline constexpr int kWsaAlready = 10037;            // WSAEALREADY
inline constexpr int kWsaNotSocket = 10038;          // WSAENOTSOCK
inline constexpr int kWsaDestinationRequired = 10039;// WSAEDESTADDRREQ
inline constexpr int kWsaMessageSize = 10040;        // WSAEMSGSIZE
inline constexpr int kWsaProtocolType = 10041;       // WSAEPROTOTYPE
inline constexpr int kWsaNoProtocolOption = 10042;   // WSAENOPROTOOPT
inline constexpr int kWsaProtocolNotSupported = 10043; // WSAEPROTONOSUPPORT
inline constexpr int kWsaOperationNotSupported = 10045; // WSAEOPNOTSUPP
inline constexpr int kWsaFamilyNotSupported = 10047; // WSAEAFNOSUPPORT
inline constexpr int kWsaAddressInUse = 10048;       // WSAEADDRINUSE
inline constexpr int kWsaAddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
inline constexpr int kWsaNetworkDown = 10050;        // WSAENETDOWN
inline constexpr int kWsaNetworkUnreachable = 10051; // WSAENETUNREACH
inline constexpr int kWsaNetworkReset = 10052;       // WSAENETRESET
inline constexpr int kWsaConnectionAborted = 10053;  // WSAECONNABORTED
inline constexpr int kWsaConnectionReset = 10054;    // WSAECONNRESET
inline constexpr int kWsaNoBuffers = 10055;          // WSAENOBUFS
inline constexpr int kWsaIsConnected = 10056;        // WSAEISCONN
inline constexpr int kWsaNotConnected = 10057;       // WSAENOTCONN
inline constexpr int kWsaShutdown = 10058;           // WSAESHUTDOWN
inline constexpr int kWsaTimedOut = 10060;           // WSAETIMEDOUT
inline constexpr int kWsaConnectionRefused = 10061;  // WSAECONNREFUSED
inline constexpr int kWsaHostDown = 10064;           // WSAEHOSTDOWN
inline constexpr int kWsaHostUnreachable = 10065;    // WSAEHOSTUNREACH
inline constexpr int kWsaNotInitialised = 10093;     // WSANOTINITIALISED
inline constexpr int kWsaHostNotFound = 11001;       // WSAHOST_NOT_FOUND
inline constexpr int kWsaTryAgain = 11002;           // WSATRY_AGAIN
inline constexpr int kWsaNoRecovery = 11003;         // WSANO_RECOVERY
inline constexpr int kWsaNoData = 11004;             // WSANO_DATA

// Translates a native error (errno on POSIX) into the numbering above. Unknown
// errors keep a recognisable value: 0x20000000 | native.
int TranslateNativeError(int nativeError);

// The words a user reads for an error number above: the same on every backend, so a tool
// says the same thing on Linux and on Windows. The number itself is for traces; a number
// without words here gives "error N".
std::string ErrorText(int error);

}  // namespace platform
