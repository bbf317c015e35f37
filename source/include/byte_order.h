#pragma once
// Explicit byte order over byte spans: the little-endian fields of every wire record of
// both libraries, and the big-endian length of a TLS record header. Nothing is laid
// over the bytes as a struct, so these work on any alignment and any host byte order.
//
// Callers check their lengths before they decode; these helpers stay inside the span
// even where a caller did not: a read that would reach past its end gives 0, and such a
// write leaves the span as it was.

#include <cstddef>
#include <cstdint>
#include <span>

namespace byte_order {

namespace detail {

// True when `width` bytes from `offset` lie inside `size` bytes, without overflowing.
constexpr bool Fits(std::size_t size, std::size_t offset, std::size_t width) {
  return offset <= size && width <= size - offset;
}

}  // namespace detail

// Past the check each helper works on a plain pointer, where the compiler turns the
// byte-by-byte form into one load or store.

inline uint16_t ReadLe16(std::span<const uint8_t> bytes, std::size_t offset) {
  if (!detail::Fits(bytes.size(), offset, 2)) return 0;
  const uint8_t* p = bytes.data() + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t ReadLe32(std::span<const uint8_t> bytes, std::size_t offset) {
  if (!detail::Fits(bytes.size(), offset, 4)) return 0;
  const uint8_t* p = bytes.data() + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t ReadBe16(std::span<const uint8_t> bytes, std::size_t offset) {
  if (!detail::Fits(bytes.size(), offset, 2)) return 0;
  const uint8_t* p = bytes.data() + offset;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void WriteLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
  if (!detail::Fits(bytes.size(), offset, 2)) return;
  uint8_t* p = bytes.data() + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  if (!detail::Fits(bytes.size(), offset, 4)) return;
  uint8_t* p = bytes.data() + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace byte_order
