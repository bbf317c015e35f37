#include "apply_runs.h"

#include <cstring>
#include <span>

#include "byte_order.h"

namespace remote_display {

namespace {

// Runs shorter than this are written pixel by pixel: most runs of text and curves are a
// few pixels long, and the wide stores pay off only past their alignment head.
constexpr std::size_t kShortRun = 16;

inline void FillPixels(uint16_t* destination, std::size_t pixels, uint16_t value) {
  if (pixels < kShortRun) {
    for (std::size_t i = 0; i < pixels; ++i) destination[i] = value;
    return;
  }
  // Single pixels up to a 16-byte boundary, then eight pixels per 16-byte store (a
  // fixed-size copy the compiler turns into one vector store), then the rest.
  while ((reinterpret_cast<std::uintptr_t>(destination) & 15u) != 0) {
    *destination++ = value;
    --pixels;
  }
  const uint64_t four = static_cast<uint64_t>(value) * 0x0001000100010001u;
  unsigned char eight[16];
  std::memcpy(eight, &four, sizeof four);
  std::memcpy(eight + 8, &four, sizeof four);
  const std::size_t blocks = pixels / 8;
  auto* bytes = reinterpret_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < blocks; ++i) std::memcpy(bytes + 16 * i, eight, sizeof eight);
  for (std::size_t i = 8 * blocks; i < pixels; ++i) destination[i] = value;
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
