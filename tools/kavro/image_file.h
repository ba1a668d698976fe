// Captured pictures as files: PNG (png_encoder.h), or binary PGM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kavro {

enum class ImageFormat { Png, Pgm };

// PGM for a name ending in .pgm (any case), PNG otherwise.
ImageFormat FormatForName(const std::string& path);

// Writes an 8-bit grey picture to an open file; empty on success, else what
// went wrong.
std::string WriteGrey(std::FILE* file, ImageFormat format, std::uint32_t width, std::uint32_t height,
                      const std::uint8_t* pixels);

// Writes a colour picture, three bytes (red, green, blue) per pixel, as PNG;
// empty on success, else what went wrong.
std::string WriteRgbPng(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels);

}  // namespace kavro
