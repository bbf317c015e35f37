/*
 * Turns RGB565 pixels into packed 24-bit RGB bytes and hands them to libpng's simplified API,
 * which writes the whole file in one call; the size check comes first, so a mismatched picture is
 * refused before anything is converted.
 */
#include "png_writer.h"

#include <png.h>

#include <cstring>

namespace vistorel_cli {

bool CanWritePng() { return true; }

void Rgb565ToRgb888(uint16_t pixel, uint8_t* rgb) {
  unsigned red = (pixel >> 11) & 0x1F, green = (pixel >> 5) & 0x3F, blue = pixel & 0x1F;
  // Adding about half the divisor rounds to the nearest value: red 16 gives (4080 + 15) / 31 =
  // 132.
  rgb[0] = static_cast<uint8_t>((red * 255 + 15) / 31);
  rgb[1] = static_cast<uint8_t>((green * 255 + 31) / 63);
  rgb[2] = static_cast<uint8_t>((blue * 255 + 15) / 31);
}

bool WritePng(const std::string& path, int32_t width, int32_t height,
              const std::vector<uint16_t>& pixels, std::string* error) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    *error = "no picture to write";
    return false;
  }
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) Rgb565ToRgb888(pixels[i], &rgb[3 * i]);

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are tightly packed, as the loop above fills them.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    *error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace vistorel_cli
