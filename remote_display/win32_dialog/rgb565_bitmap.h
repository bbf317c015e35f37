#pragma once
// The header of a 16-bit top-down device-independent bitmap with the RGB565 masks, the
// form the screen image keeps its pixels in, so that GDI takes them as they are.

#include <windows.h>

#include <cstdint>

#include "remote_display/session/screen_image.h"

namespace remote_display::win32_dialog {

struct Rgb565BitmapInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];

  // width × height pixels, rows top first, each row padded to a 32-bit boundary.
  Rgb565BitmapInfo(int32_t width, int32_t height) : header{}, masks{kRedMask, kGreenMask, kBlueMask} {
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = -height;  // top-down
    header.biPlanes = 1;
    header.biBitCount = 16;
    header.biCompression = BI_BITFIELDS;
  }
  const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// The pixels of one DIB row of `width` 16-bit pixels, padding included.
inline std::size_t Rgb565RowPixels(int32_t width) { return (static_cast<std::size_t>(width) + 1) & ~std::size_t{1}; }

}  // namespace remote_display::win32_dialog
