#include "image_file.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kavro {
namespace {

std::string WritePng(std::FILE* file, png_uint_32 format, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  if (!png_image_write_to_stdio(&image, file, 0, pixels, 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return why;
  }
  if (std::fflush(file) != 0) return std::strerror(errno);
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
  return WritePng(file, PNG_FORMAT_GRAY, width, height, pixels);
}

std::string WriteRgbPng(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
  return WritePng(file, PNG_FORMAT_RGB, width, height, pixels);
}

}  // namespace kavro
