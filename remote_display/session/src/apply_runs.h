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
// Long runs are written eight pixels per 16-byte store, short ones pixel by pixel;
// `image` needs no more than the alignment of its pixels.
std::size_t ApplyRuns(uint16_t* image, uint32_t stridePixels, uint32_t rows, const uint8_t* runs,
                      std::size_t count);

}  // namespace remote_display
