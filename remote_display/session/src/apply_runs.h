#pragma once
// Decoding of the run-length RGB565 frame data into the screen image.

#include <cstddef>
#include <cstdint>

namespace remote_display {

// Paints `count` 16-bit words of run data (the wire bytes: length, value, length,
// value..., little-endian) into `image`, which holds `rows` rows of `stridePixels`
// pixels. Runs start at pixel 0 and follow each other; a run of length 0 paints nothing
// and does not advance. Painting stops at the end of the image, so runs that reach past
// it are cut there and later runs are dropped; an odd final word has no partner and is
// ignored. Returns the pixel index after the last pixel painted.
//
// Pixels are written two at a time (the value in both halves of a 32-bit store) with
// one 16-bit store for an odd start or remainder; `image` must be 4-byte aligned.
std::size_t ApplyRuns(uint16_t* image, uint32_t stridePixels, uint32_t rows, const uint8_t* runs,
                      std::size_t count);

}  // namespace remote_display
