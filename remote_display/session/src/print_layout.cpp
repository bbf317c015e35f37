#include "remote_display/session/print_layout.h"

namespace remote_display {

namespace {

// The enlargement after the resolution scaling, so that a screen-sized picture fills
// more of the page.
constexpr double kEnlargement = 1.5;

// (extent × target) / current with the product in integers and the quotient in
// floating point, truncated toward zero. A 64-bit product cannot overflow for 32-bit
// measures.
int32_t ScaleExtent(int32_t extent, int32_t target, int32_t current) {
  const int64_t product = static_cast<int64_t>(extent) * target;
  return static_cast<int32_t>(static_cast<double>(product) / static_cast<double>(current));
}

}  // namespace

PrintDestination ComputePrintDestination(const PrintMeasures& m, int32_t sourceWidth,
                                         int32_t sourceHeight) {
  PrintDestination destination{m.offsetX, m.offsetY, m.offsetX, m.offsetY};
  if (m.screenDpiX <= 0 || m.screenDpiY <= 0) return destination;

  const int32_t ox = m.offsetX;
  const int32_t oy = m.offsetY;
  const float fx = static_cast<float>(m.printerDpiX) / static_cast<float>(m.screenDpiX);
  const float fy = static_cast<float>(m.printerDpiY) / static_cast<float>(m.screenDpiY);

  int32_t right = static_cast<int32_t>(static_cast<float>(sourceWidth) * fx + static_cast<float>(ox));
  int32_t bottom = static_cast<int32_t>(static_cast<float>(sourceHeight) * fy + static_cast<float>(oy));

  right = static_cast<int32_t>(static_cast<double>(right - ox) * kEnlargement + ox);
  bottom = static_cast<int32_t>(static_cast<double>(bottom - oy) * kEnlargement + oy);

  // A zero extent cannot be scaled to fit: it stays empty and is never divided by.
  if (right > m.printableWidth && right - ox > 0) {
    const int32_t fitWidth = m.printableWidth - 2 * ox;
    bottom = oy + ScaleExtent(bottom - oy, fitWidth, right - ox);
    right = ox + fitWidth;
  }
  if (bottom > m.printableHeight && bottom - oy > 0) {
    const int32_t fitHeight = m.printableHeight - 2 * oy;
    right = ox + ScaleExtent(right - ox, fitHeight, bottom - oy);
    bottom = oy + fitHeight;
  }

  destination.right = right;
  destination.bottom = bottom;
  return destination;
}

}  // namespace remote_display
