// Pictures as PNG files in memory, for whatever writes them out.
//
// One encoder for every system kavro is built for: stb_image_write, a
// single header (Debian's libstb-dev) compiled into kavro, so that the
// Windows build needs no image library of its own and writes the same bytes
// as the Linux one.
#pragma once

#include <cstdint>
#include <string>

namespace kavro {

enum class PngColour { Grey = 1, Rgb = 3 };

// Encodes a picture of 8-bit samples (one per pixel for Grey; red, green,
// blue for Rgb), rows top to bottom without padding, as a whole PNG file
// into `png`. Empty on success, else why (png is then empty).
std::string EncodePng(std::uint32_t width, std::uint32_t height, PngColour colour, const std::uint8_t* pixels,
                      std::string& png);

}  // namespace kavro
