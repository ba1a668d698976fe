/*
 * Picks an image format from a file name and turns pixel rows into the complete bytes of a PNG or
 * binary PGM in memory, leaving the output to the caller.
 */
#include "image_file.h"

#include <algorithm>
#include <cctype>

#include "png_encoder.h"
#include "text.h"

namespace kavro {

ImageFormat FormatForName(const std::string& path) {
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  // tolower is undefined for negative values other than EOF, so the lambda takes unsigned char; a
  // name such as X.PGM then compares as .pgm.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".pgm" ? ImageFormat::Pgm : ImageFormat::Png;
}

std::string EncodeGrey(ImageFormat format, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                       std::string& bytes) {
  if (format == ImageFormat::Png) return EncodePng(width, height, PngColour::Grey, pixels, bytes);
  bytes = Format("P5\n%u %u\n255\n", width, height);
  bytes.append(reinterpret_cast<const char*>(pixels), static_cast<std::size_t>(width) * height);
  return {};
}

std::string EncodeRgbPng(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, std::string& bytes) {
  return EncodePng(width, height, PngColour::Rgb, pixels, bytes);
}

}  // namespace kavro
