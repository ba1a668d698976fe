// Captured pictures as the bytes of a file: PNG or binary PGM. Encoding is
// apart from writing, so that one writer (files.h) writes every file whole
// or not at all, and so that the PNG encoder can differ per system
// (png_encoder.h).
#pragma once

#include <cstdint>
#include <string>

namespace kavro {

enum class ImageFormat { Png, Pgm };

// PGM for a name ending in .pgm (any case), PNG otherwise.
ImageFormat FormatForName(const std::string& path);

// An 8-bit grey picture as the bytes of a file in the format; empty on
// success, else what went wrong.
std::string EncodeGrey(ImageFormat format, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                       std::string& bytes);

// A colour picture, three bytes (red, green, blue) per pixel, as the bytes
// of a PNG file; empty on success, else what went wrong.
std::string EncodeRgbPng(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, std::string& bytes);

}  // namespace kavro
