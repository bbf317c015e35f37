#include "remote_display/session/print_layout.h"

#include <cstdint>

namespace remote_display {

namespace {

// The enlargement after the resolution scaling, so that a screen-sized picture fills
// more of the page.
constexpr double kEnlargement = 1.5;

// A value truncated toward zero and held within 32 bits: measures from a driver or a
// rectangle from the recorder can make a product no 32-bit pixel count can hold.
int32_t ToPixels(double value) {
  if (!(value > INT32_MIN)) return INT32_MIN;  // NaN included
  if (value >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t ToPixels(int64_t value) {
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// (extent × target) / current with the product in integers and the quotient in
// floating point, truncated toward zero. A 64-bit product cannot overflow for 32-bit
// measures.
int32_t ScaleExtent(int32_t extent, int32_t target, int64_t current) {
  const int64_t product = static_cast<int64_t>(extent) * target;
  return ToPixels(static_cast<double>(product) / static_cast<double>(current));
}

}  // namespace

PrintDestination ComputePrintDestination(const PrintMeasures& m, int32_t sourceWidth,
                                         int32_t sourceHeight) {
  PrintDestination destination{m.offsetX, m.offsetY, m.offsetX, m.offsetY};
  if (m.screenDpiX <= 0 || m.screenDpiY <= 0) return destination;

  // Every sum and difference of measures is taken in 64 bits.
  const int64_t ox = m.offsetX;
  const int64_t oy = m.offsetY;
  const float fx = static_cast<float>(m.printerDpiX) / static_cast<float>(m.screenDpiX);
  const float fy = static_cast<float>(m.printerDpiY) / static_cast<float>(m.screenDpiY);

  int64_t right = ToPixels(static_cast<float>(sourceWidth) * fx + static_cast<float>(m.offsetX));
  int64_t bottom = ToPixels(static_cast<float>(sourceHeight) * fy + static_cast<float>(m.offsetY));

  right = ToPixels(static_cast<double>(right - ox) * kEnlargement + static_cast<double>(ox));
  bottom = ToPixels(static_cast<double>(bottom - oy) * kEnlargement + static_cast<double>(oy));

  // A zero extent cannot be scaled to fit: it stays empty and is never divided by.
  if (right > m.printableWidth && right - ox > 0) {
    const int32_t fitWidth = ToPixels(int64_t{m.printableWidth} - 2 * ox);
    bottom = oy + ScaleExtent(ToPixels(bottom - oy), fitWidth, right - ox);
    right = ox + fitWidth;
  }
  if (bottom > m.printableHeight && bottom - oy > 0) {
    const int32_t fitHeight = ToPixels(int64_t{m.printableHeight} - 2 * oy);
    right = ox + ScaleExtent(ToPixels(right - ox), fitHeight, bottom - oy);
    bottom = oy + fitHeight;
  }

  destination.right = ToPixels(right);
  destination.bottom = ToPixels(bottom);
  return destination;
}

}  // namespace remote_display
