// The words for our error numbers. Kept here rather than asked of the operating system so
// that every backend, and every language setting, gives the same sentence.

#include "platform/errors.h"

namespace platform {

// Maps an error number to a fixed phrase without touching shared state, so any thread may call it.
// The phrases begin in lower case and have no full stop, so they can follow a prefix and a colon.
// The constants must all have different values, since two equal case labels do not compile.
std::string ErrorText(int error) {
  switch (error) {
    case 0: return "no error";
    case kErrorAccessDenied: return "access is denied";
    case kErrorAlreadyExists: return "it already exists";
    case kErrorNotOwner: return "the caller does not own it";
    case kErrorInvalidParameter: return "an argument is not valid";
    case kWsaInterrupted: return "the call was interrupted";
    case kWsaBadHandle: return "the socket handle is not valid";
    case kWsaAccessDenied: return "permission denied";
    case kWsaFault: return "a buffer address is not valid";
    // Same words as kErrorInvalidParameter, so the text cannot be turned back into a number; log
    // the number too where the difference matters.
    case kWsaInvalidArgument: return "an argument is not valid";
    case kWsaTooManySockets: return "too many sockets are open";
    // A non-blocking socket reports this when a call cannot finish at once; the connection itself
    // has not failed.
    case kWsaWouldBlock: return "the operation would block";
    case kWsaInProgress: return "an operation is already in progress";
    case kWsaAlready: return "the operation is already under way";
    // SocketHandleTable::Lookup sets this for a handle that was never given out or has already
    // been removed.
    case kWsaNotSocket: return "the handle is not a socket";
    case kWsaDestinationRequired: return "a destination address is required";
    case kWsaMessageSize: return "the message is too long";
    case kWsaProtocolType: return "the protocol does not fit the socket type";
    case kWsaNoProtocolOption: return "the socket option is not known";
    case kWsaProtocolNotSupported: return "the protocol is not supported";
    case kWsaOperationNotSupported: return "the operation is not supported";
    case kWsaFamilyNotSupported: return "the address family is not supported";
    case kWsaAddressInUse: return "the address or port is already in use";
    case kWsaAddressNotAvailable: return "the address is not available on this machine";
    case kWsaNetworkDown: return "the network is down";
    case kWsaNetworkUnreachable: return "the network is unreachable";
    case kWsaNetworkReset: return "the network dropped the connection";
    case kWsaConnectionAborted: return "the connection was aborted";
    case kWsaConnectionReset: return "the connection was reset by the other side";
    case kWsaNoBuffers: return "no buffer space is available";
    case kWsaIsConnected: return "the socket is already connected";
    case kWsaNotConnected: return "the socket is not connected";
    case kWsaShutdown: return "the socket was shut down";
    case kWsaTimedOut: return "the connection timed out";
    case kWsaConnectionRefused: return "connection refused";
    case kWsaHostDown: return "the host is down";
    case kWsaHostUnreachable: return "the host is unreachable";
    case kWsaNotInitialised: return "the network layer is not started";
    case kWsaHostNotFound: return "the host name is not known";
    case kWsaTryAgain: return "the name server did not answer; try again";
    case kWsaNoRecovery: return "the name server failed";
    // ResolveIPv4 sets this itself when the lookup succeeds but yields no IPv4 address.
    case kWsaNoData: return "the host name has no address";
    // An unlisted number stays visible in decimal: 12345 gives "error 12345", so the caller gets a
    // usable text for any input.
    default: return "error " + std::to_string(error);
  }
}

}  // namespace platform
