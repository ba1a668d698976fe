// A picture as the bytes of a PNG file. One implementation per encoder the
// build has (png_encoder_libpng.cpp); it encodes only, the writing is
// files.h's.
#pragma once

#include <cstdint>
#include <string>

namespace kavro {

enum class PngColours { Grey, Rgb };  // one byte per pixel, or red, green, blue

// Empty on success, else what went wrong; bytes is the whole file.
std::string EncodePng(std::uint32_t width, std::uint32_t height, PngColours colours, const std::uint8_t* pixels,
                      std::string& bytes);

}  // namespace kavro
