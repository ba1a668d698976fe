#include <png.h>

#include <cstring>

#include "png_encoder.h"

namespace kavro {

std::string EncodePng(std::uint32_t width, std::uint32_t height, PngColours colours, const std::uint8_t* pixels,
                      std::string& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = colours == PngColours::Grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // Room for the largest file the picture can make, so that it is encoded
  // once; the file is then cut to its size.
  bytes.resize(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = bytes.size();
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr)) {
    bytes.resize(size);
    return {};
  }
  std::string why = image.message[0] != '\0' ? image.message : "the PNG encoder failed";
  png_image_free(&image);
  bytes.clear();
  return why;
}

}  // namespace kavro
