/*
 * Builds, prints and parses IPv4 addresses held as 32-bit values in network byte order.
 * FormatAddress and IsLoopback first convert to host order, where the first octet sits in the top
 * eight bits, so their shifts give the same result on either endianness. Swapping twice restores a
 * value, which is why the NetworkToHost functions simply call their HostToNetwork counterparts.
 */
#include <bit>
#include <charconv>
#include <cstdio>

#include "platform/socket.h"

namespace platform::net {

uint16_t HostToNetwork16(uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
  }
  return value;
}

uint16_t NetworkToHost16(uint16_t value) { return HostToNetwork16(value); }

uint32_t HostToNetwork32(uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
           (value >> 24);
  }
  return value;
}

uint32_t NetworkToHost32(uint32_t value) { return HostToNetwork32(value); }

uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return HostToNetwork32((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
}

SocketAddressV4 MakeSocketAddress(uint32_t addressNetworkOrder, uint16_t portHostOrder) {
  SocketAddressV4 result;
  result.port = HostToNetwork16(portHostOrder);
  result.address = addressNetworkOrder;
  return result;
}

std::string FormatAddress(uint32_t addressNetworkOrder) {
  uint32_t host = NetworkToHost32(addressNetworkOrder);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFFu,
                (host >> 8) & 0xFFu, host & 0xFFu);
  return text;
}

// Accepts exactly four decimal parts with nothing around them; the output is written only on
// success.
bool ParseAddress(std::string_view text, uint32_t* addressNetworkOrder) {
  uint32_t host = 0;
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (cursor == end || *cursor != '.') return false;
      ++cursor;
    }
    if (cursor == end || *cursor < '0' || *cursor > '9') return false;
    unsigned value = 0;
    auto [next, error] = std::from_chars(cursor, end, value);
    // The length limit refuses 0001, while 010 passes and is read as decimal 10.
    if (error != std::errc() || value > 255 || next - cursor > 3) return false;
    cursor = next;
    host = (host << 8) | value;
  }
  if (cursor != end) return false;
  *addressNetworkOrder = HostToNetwork32(host);
  return true;
}

bool IsLoopback(uint32_t addressNetworkOrder) {
  return (NetworkToHost32(addressNetworkOrder) >> 24) == 127;
}

}  // namespace platform::net
