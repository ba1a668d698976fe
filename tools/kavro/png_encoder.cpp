#include "png_encoder.h"

#include <climits>

// The implementation, private to this file: no write to files (the caller
// writes the bytes), every function static.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace kavro {
namespace {

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::string EncodePng(std::uint32_t width, std::uint32_t height, PngColour colour, const std::uint8_t* pixels,
                      std::string& png) {
  png.clear();
  const int channels = static_cast<int>(colour);
  // The encoder counts bytes in int, and its buffers grow by doubling: the
  // filtered rows (a filter byte each) must stay below half of INT_MAX,
  // which every picture the device or a window gives does, by far.
  const std::uint64_t filtered = (static_cast<std::uint64_t>(width) * channels + 1) * height;
  if (width == 0 || height == 0 || filtered > INT_MAX / 2)
    return "cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " picture as PNG";
  if (!stbi_write_png_to_func(Append, &png, static_cast<int>(width), static_cast<int>(height), channels, pixels,
                              0)) {
    png.clear();
    return "out of memory while encoding the PNG";
  }
  return {};
}

}  // namespace kavro
