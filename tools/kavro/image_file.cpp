#include "image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "png_encoder.h"

namespace kavro {
namespace {

std::string WritePng(std::FILE* file, PngColour colour, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* pixels) {
  std::string png;
  if (std::string why = EncodePng(width, height, colour, pixels, png); !why.empty()) return why;
  if (std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fflush(file) != 0)
    return std::strerror(errno);
  return std::string();
}

}  // namespace

ImageFormat FormatForName(const std::string& path) {
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".pgm" ? ImageFormat::Pgm : ImageFormat::Png;
}

std::string WriteGrey(std::FILE* file, ImageFormat format, std::uint32_t width, std::uint32_t height,
                      const std::uint8_t* pixels) {
  if (format == ImageFormat::Pgm) {
    const std::size_t size = static_cast<std::size_t>(width) * height;
    if (std::fprintf(file, "P5\n%u %u\n255\n", width, height) < 0 || std::fwrite(pixels, 1, size, file) != size ||
        std::fflush(file) != 0)
      return std::strerror(errno);
    return std::string();
  }
  return WritePng(file, PngColour::Grey, width, height, pixels);
}

std::string WriteRgbPng(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
  return WritePng(file, PngColour::Rgb, width, height, pixels);
}

}  // namespace kavro
