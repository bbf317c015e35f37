#pragma once
// The portable IPv4 address and the system's sockaddr_in hold the same fields in the
// same byte order on both backends, so the conversion is one copy each way.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

#include "platform/socket.h"

namespace platform::net::detail {

inline sockaddr_in ToNative(const SocketAddressV4& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_port = address.port;
  native.sin_addr.s_addr = address.address;
  return native;
}

inline SocketAddressV4 FromNative(const sockaddr_in& native) {
  SocketAddressV4 address;
  address.family = kAddressFamilyInet;
  address.port = native.sin_port;
  address.address = native.sin_addr.s_addr;
  return address;
}

}  // namespace platform::net::detail
