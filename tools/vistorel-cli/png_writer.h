#pragma once
// Writes an RGB565 picture as an 8-bit RGB PNG file.

#include <cstdint>
#include <string>
#include <vector>

namespace vistorel_cli {

// False in a build without a PNG library, where every WritePng fails.
bool CanWritePng();

// `pixels` holds width × height RGB565 values, rows top first. False with *error set
// when the file cannot be written.
bool WritePng(const std::string& path, int32_t width, int32_t height,
              const std::vector<uint16_t>& pixels, std::string* error);

// Expands one RGB565 value to 8 bits a channel, so that full intensity stays 255.
void Rgb565ToRgb888(uint16_t pixel, uint8_t* rgb);

}  // namespace vistorel_cli
