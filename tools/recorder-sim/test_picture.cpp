/*
 * Keeps a 16-bit RGB565 picture in memory and animates a box over it. The constructor fills in the
 * background and paints the box; Advance then erases, moves and repaints it, and returns the area
 * touched, which EncodeUpdate turns into run words. Background depends only on position and
 * picture size, so erasing needs no saved pixels.
 */
#include "test_picture.h"

#include <algorithm>

#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/screen_image.h"

namespace recorder_sim {

namespace {

// Each part must be 0 to 255, or its bits spill into its neighbour's. Yellow (255, 255, 0) becomes
// 31 << 11 | 63 << 5 = 0xFFE0.
constexpr uint16_t Rgb565(int red, int green, int blue) {
  return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

constexpr uint16_t kBars[] = {
    Rgb565(255, 255, 255), Rgb565(255, 255, 0), Rgb565(0, 255, 255), Rgb565(0, 255, 0),
    Rgb565(255, 0, 255),   Rgb565(255, 0, 0),   Rgb565(0, 0, 255),   Rgb565(0, 0, 0)};

}  // namespace

TestPicture::TestPicture(int32_t width, int32_t height)
    : width_(width),
      height_(height),
      stride_(remote_display::StrideBytes(width) / 2),
      pixels_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height)),
      boxSize_(std::max(8, std::min(width, height) / 8)),
      stepX_(std::max(1, width / 80)),
      stepY_(std::max(1, height / 90)) {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x)
      pixels_[static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x)] = Background(x, y);
  PaintBox(true);
}

uint16_t TestPicture::Background(int32_t x, int32_t y) const {
  // At width 800, x 99 gives bar 0 and x 100 bar 1; x below the width keeps the index at 7 or
  // less.
  if (y < height_ * 2 / 3) return kBars[x * 8 / width_];
  int level = x * 255 / std::max(1, width_ - 1);
  return Rgb565(level, level, level);
}

void TestPicture::PaintBox(bool visible) {
  // The box changes colour as it goes, so that consecutive pictures differ everywhere
  // it is.
  uint16_t colour = Rgb565(255, static_cast<int>((frame_ * 8) % 256), 0);
  for (int32_t y = boxY_; y < std::min(height_, boxY_ + boxSize_); ++y)
    for (int32_t x = boxX_; x < std::min(width_, boxX_ + boxSize_); ++x)
      pixels_[static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x)] =
          visible ? colour : Background(x, y);
}

remote_display::Rect TestPicture::Advance() {
  remote_display::Rect before{boxX_, boxY_, boxX_ + boxSize_, boxY_ + boxSize_};
  PaintBox(false);
  // At 800 by 600 the box is 75 wide and steps 10: from 720 the right edge would reach 805, so the
  // step flips and the box goes to 710.
  if (boxX_ + stepX_ < 0 || boxX_ + boxSize_ + stepX_ > width_) stepX_ = -stepX_;
  if (boxY_ + stepY_ < 0 || boxY_ + boxSize_ + stepY_ > height_) stepY_ = -stepY_;
  boxX_ += stepX_;
  boxY_ += stepY_;
  ++frame_;
  PaintBox(true);
  remote_display::Rect after{boxX_, boxY_, boxX_ + boxSize_, boxY_ + boxSize_};
  return remote_display::Rect{std::min(before.left, after.left), std::min(before.top, after.top),
                              std::min(width_, std::max(before.right, after.right)),
                              std::min(height_, std::max(before.bottom, after.bottom))};
}

void TestPicture::EncodeUpdate(const remote_display::Rect& changed,
                               std::vector<uint16_t>* words) const {
  if (changed.empty()) return;
  // One past the last changed pixel: with a stride of 800, bottom 85 and right 95 give 84 * 800 +
  // 95 = 67295.
  std::size_t end = static_cast<std::size_t>(changed.bottom - 1) * stride_ +
                    static_cast<std::size_t>(changed.right);
  remote_display::EncodeRuns(pixels_, end, words);
}

}  // namespace recorder_sim
