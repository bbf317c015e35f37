#pragma once
// The recorder's screen image: width × height RGB565 pixels, rows top first, each row
// `stridePixels` wide (the width rounded up to an even count, so a row is a whole number
// of 32-bit words).
//
// The worker paints into it only while it holds the image's own short lock, and only
// for the time it takes to apply one update's runs (never across a network read), so
// a repaint on the dialog's thread copies a consistent picture without waiting for the
// recorder. The session hands the image out as a shared pointer: a repaint that holds
// one keeps the pixels alive even when the session ends meanwhile.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "remote_display/session/protocol.h"
#include "remote_display/session/session_view.h"

namespace remote_display {

inline constexpr uint16_t kRedMask = 0xF800;
inline constexpr uint16_t kGreenMask = 0x07E0;
inline constexpr uint16_t kBlueMask = 0x001F;

// Bytes per row for a width: two bytes a pixel, rounded up to a multiple of four.
uint32_t StrideBytes(int32_t width);

class ScreenImage {
 public:
  // A zero-filled (black) image, or null when the size is not positive or memory runs out.
  static std::unique_ptr<ScreenImage> Create(int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t stridePixels() const { return stridePixels_; }

  // The part of `rect` that lies inside the image (possibly empty).
  Rect Clip(const Rect& rect) const;
  // The header with its rectangle clipped so: what the session keeps of an update, so
  // that no later user of the rectangle meets the recorder's values as they came.
  FrameHeader ClipHeader(const FrameHeader& header) const;

  // Paints `count` words of wire run data (see ApplyRuns).
  void ApplyRuns(const uint8_t* runs, std::size_t count);

  // Copies the clipped rectangle to `destination`, whose rows are
  // `destinationStridePixels` apart; the rectangle's top-left pixel lands at
  // destination[0]. Returns the rectangle copied.
  Rect CopyRect(const Rect& rect, uint16_t* destination, std::size_t destinationStridePixels) const;

  // Width × height pixels, row after row without the stride padding.
  std::vector<uint16_t> Snapshot() const;

 private:
  ScreenImage(int32_t width, int32_t height, uint32_t stridePixels, std::unique_ptr<uint16_t[]> pixels);

  int32_t width_;
  int32_t height_;
  uint32_t stridePixels_;
  // The pixels, rows `stridePixels_` apart.
  std::unique_ptr<uint16_t[]> pixels_;
  mutable std::mutex pixelLock_;
};

}  // namespace remote_display
