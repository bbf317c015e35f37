#pragma once
// Text-field copies shared by the record readers and writers. Every caller has checked
// the span lengths before it calls these.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "byte_order.h"

namespace peer_records::detail {

// Copies `units` UTF-16LE units from `in` into `field` and clears the rest of the field,
// so a record read into a used object holds exactly what a fresh one would.
inline void ReadUnits(const uint8_t* in, std::size_t units, char16_t* field,
                      std::size_t fieldUnits) {
  const std::span<const uint8_t> bytes(in, 2 * units);
  for (std::size_t i = 0; i < units; ++i)
    field[i] = static_cast<char16_t>(byte_order::ReadLe16(bytes, 2 * i));
  for (std::size_t i = units; i < fieldUnits; ++i) field[i] = 0;
}

inline void WriteUnits(uint8_t* out, const char16_t* field, std::size_t units) {
  const std::span<uint8_t> bytes(out, 2 * units);
  for (std::size_t i = 0; i < units; ++i)
    byte_order::WriteLe16(bytes, 2 * i, static_cast<uint16_t>(field[i]));
}

}  // namespace peer_records::detail
