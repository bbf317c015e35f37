#include "apply_runs.h"

#include <cstring>
#include <span>

#include "byte_order.h"

namespace remote_display {

namespace {

inline void FillPixels(uint16_t* destination, std::size_t pixels, uint16_t value) {
  // An odd start pixel is written alone so that the 32-bit stores are aligned.
  if ((reinterpret_cast<std::uintptr_t>(destination) & 2u) != 0) {
    *destination++ = value;
    --pixels;
  }
  const uint32_t pair = static_cast<uint32_t>(value) * 0x00010001u;
  const std::size_t pairs = pixels / 2;
  auto* bytes = reinterpret_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < pairs; ++i) std::memcpy(bytes + 4 * i, &pair, sizeof pair);
  if ((pixels & 1u) != 0) destination[2 * pairs] = value;
}

}  // namespace

std::size_t ApplyRuns(uint16_t* image, uint32_t stridePixels, uint32_t rows, const uint8_t* runs,
                      std::size_t count) {
  const std::size_t capacity = static_cast<std::size_t>(stridePixels) * rows;
  // Whole runs only: an odd final word has no partner.
  const std::span<const uint8_t> wire(runs, 4 * (count / 2));
  std::size_t position = 0;
  for (std::size_t offset = 0; offset < wire.size() && position < capacity; offset += 4) {
    std::size_t length = byte_order::ReadLe16(wire, offset);
    if (length == 0) continue;
    if (length > capacity - position) length = capacity - position;
    FillPixels(image + position, length, byte_order::ReadLe16(wire, offset + 2));
    position += length;
  }
  return position;
}

}  // namespace remote_display
