/*
 * Keeps the session's picture as 16-bit pixels, in rows padded to a 32-bit boundary. ApplyRuns
 * writes decoded updates into it, while CopyRect and Snapshot read it back. Both sides take
 * pixelLock_, so a copy doesn't mix with an update in progress. Clip and ClipHeader use only the
 * dimensions and take no lock.
 */
#include "remote_display/session/screen_image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "apply_runs.h"

namespace remote_display {

// Rounds a row up to whole 32-bit words: width 321 gives 5136 bits, so 161 words or 644 bytes,
// which is 322 pixels.
uint32_t StrideBytes(int32_t width) {
  return ((static_cast<uint32_t>(width) * 16 + 31) / 32) * 4;
}

std::unique_ptr<ScreenImage> ScreenImage::Create(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > 0x4000 || height > 0x4000) return nullptr;
  uint32_t stridePixels = StrideBytes(width) / 2;
  std::size_t count = static_cast<std::size_t>(stridePixels) * static_cast<std::size_t>(height);
  // The trailing parentheses zero the pixels, so a copy taken before the first update reads zeros.
  std::unique_ptr<uint16_t[]> storage(new (std::nothrow) uint16_t[count]());
  if (!storage) return nullptr;
  return std::unique_ptr<ScreenImage>(
      new (std::nothrow) ScreenImage(width, height, stridePixels, std::move(storage)));
}

ScreenImage::ScreenImage(int32_t width, int32_t height, uint32_t stridePixels,
                         std::unique_ptr<uint16_t[]> pixels)
    : width_(width), height_(height), stridePixels_(stridePixels), pixels_(std::move(pixels)) {}

// Right and bottom are clamped from the already clipped left and top, so a reversed or outside
// rectangle becomes empty, never negative. At width 320, left 400 and right 500 both become 320.
Rect ScreenImage::Clip(const Rect& rect) const {
  Rect clipped;
  clipped.left = std::clamp(rect.left, 0, width_);
  clipped.top = std::clamp(rect.top, 0, height_);
  clipped.right = std::clamp(rect.right, clipped.left, width_);
  clipped.bottom = std::clamp(rect.bottom, clipped.top, height_);
  return clipped;
}

FrameHeader ScreenImage::ClipHeader(const FrameHeader& header) const {
  const Rect clipped = Clip(Rect{header.left, header.top, header.right, header.bottom});
  FrameHeader kept = header;
  kept.left = clipped.left;
  kept.top = clipped.top;
  kept.right = clipped.right;
  kept.bottom = clipped.bottom;
  return kept;
}

void ScreenImage::ApplyRuns(const uint8_t* runs, std::size_t count) {
  std::lock_guard<std::mutex> lock(pixelLock_);
  // The qualified name reaches the free function; unqualified, the call would find this member.
  remote_display::ApplyRuns(pixels_.get(), stridePixels_, static_cast<uint32_t>(height_),
                            runs, count);
}

// The clipped corner lands at destination[0]: with left -10, the first column written is image
// column 0. The returned rectangle tells the caller what was copied.
Rect ScreenImage::CopyRect(const Rect& rect, uint16_t* destination,
                           std::size_t destinationStridePixels) const {
  Rect clipped = Clip(rect);
  std::lock_guard<std::mutex> lock(pixelLock_);
  const uint16_t* pixels = pixels_.get();
  std::size_t rowPixels = static_cast<std::size_t>(clipped.width());
  for (int32_t y = clipped.top; y < clipped.bottom; ++y) {
    const uint16_t* source =
        pixels + static_cast<std::size_t>(y) * stridePixels_ + static_cast<std::size_t>(clipped.left);
    std::memcpy(destination + static_cast<std::size_t>(y - clipped.top) * destinationStridePixels,
                source, rowPixels * sizeof(uint16_t));
  }
  return clipped;
}

std::vector<uint16_t> ScreenImage::Snapshot() const {
  std::vector<uint16_t> pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  // CopyRect takes the lock itself, and std::mutex is not recursive, so it must not be held here.
  CopyRect(Rect{0, 0, width_, height_}, pixels.data(), static_cast<std::size_t>(width_));
  return pixels;
}

}  // namespace remote_display
