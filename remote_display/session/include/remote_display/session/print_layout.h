#pragma once
// Where the printed picture lands on the page. A pure function of the device measures,
// so that the arithmetic (single-precision scale factors, truncation toward zero) can be
// checked against worked figures without a printer.

#include <cstdint>

namespace remote_display {

// Everything the layout needs from the screen and the printer, in device pixels.
struct PrintMeasures {
  int32_t screenDpiX = 96;   // dx
  int32_t screenDpiY = 96;   // dy
  int32_t printerDpiX = 0;   // px
  int32_t printerDpiY = 0;   // py
  int32_t printableWidth = 0;   // pw
  int32_t printableHeight = 0;  // ph
  int32_t offsetX = 0;  // ox: printable area from the paper's left edge
  int32_t offsetY = 0;  // oy
};

// The destination of the stretch: from (left, top) = (ox, oy) to (right, bottom).
struct PrintDestination {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  // Taken in 64 bits and held within 32: the corners may lie far apart.
  int32_t width() const { return Extent(left, right); }
  int32_t height() const { return Extent(top, bottom); }
  // Nothing is stretched onto an empty or inverted destination.
  bool empty() const { return width() <= 0 || height() <= 0; }
  bool operator==(const PrintDestination&) const = default;

 private:
  static int32_t Extent(int32_t from, int32_t to) {
    const int64_t extent = static_cast<int64_t>(to) - from;
    return extent < INT32_MIN ? INT32_MIN : extent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(extent);
  }
};

// The source is sourceWidth × sourceHeight screen pixels (the last update's rectangle).
// The picture is scaled by printer over screen resolution, enlarged by half, then
// shrunk to the printable width and after that to the printable height, each keeping
// the aspect ratio. Screen resolutions of zero or less give an empty destination.
PrintDestination ComputePrintDestination(const PrintMeasures& measures, int32_t sourceWidth,
                                         int32_t sourceHeight);

}  // namespace remote_display
