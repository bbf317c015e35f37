#pragma once
// Little-endian helpers and text-field copies shared by the record readers and writers.
// Every caller has checked the span lengths before it calls these.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace peer_records::detail {

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies `units` UTF-16LE units from `in` into `field` and clears the rest of the field,
// so a record read into a used object holds exactly what a fresh one would.
inline void ReadUnits(const uint8_t* in, std::size_t units, char16_t* field,
                      std::size_t fieldUnits) {
  for (std::size_t i = 0; i < units; ++i) field[i] = static_cast<char16_t>(LoadLe16(in + 2 * i));
  for (std::size_t i = units; i < fieldUnits; ++i) field[i] = 0;
}

inline void WriteUnits(uint8_t* out, const char16_t* field, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) StoreLe16(out + 2 * i, static_cast<uint16_t>(field[i]));
}

}  // namespace peer_records::detail
