#pragma once
// The animated picture the simulator serves: colour bars with a grey ramp below them and
// a box that bounces over both, so every update changes a small rectangle.

#include <cstdint>
#include <vector>

#include "remote_display/session/protocol.h"
#include "remote_display/session/session_view.h"

namespace recorder_sim {

class TestPicture {
 public:
  TestPicture(int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t stridePixels() const { return stride_; }
  const std::vector<uint16_t>& pixels() const { return pixels_; }

  // Moves the box one step; returns the rectangle that changed.
  remote_display::Rect Advance();

  // The run words that bring a viewer's image up to date for `changed`: runs always
  // start at pixel 0, so they cover every row down to the rectangle's last one.
  void EncodeUpdate(const remote_display::Rect& changed, std::vector<uint16_t>* words) const;

 private:
  uint16_t Background(int32_t x, int32_t y) const;
  void PaintBox(bool visible);

  int32_t width_, height_;
  uint32_t stride_;
  std::vector<uint16_t> pixels_;
  int32_t boxSize_;
  int32_t boxX_ = 0, boxY_ = 0;
  int32_t stepX_, stepY_;
  uint32_t frame_ = 0;
};

}  // namespace recorder_sim
