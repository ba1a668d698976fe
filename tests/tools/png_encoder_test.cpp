// kavro's PNG encoder, its files read back by libpng: the pictures of the
// device (grey) and of the view's window (colour), in every size that
// could trip the rows up.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "png_encoder.h"

namespace {

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The file as libpng reads it, in the given layout; empty pixels when libpng
// refuses it (and the test then fails on libpng's message).
Decoded Decode(const std::string& png, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return out;
  }
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    return out;
  }
  out.width = image.width;
  out.height = image.height;
  out.pixels = std::move(pixels);
  return out;
}

struct PictureCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  kavro::PngColour colour;
};

void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << c.width << " x " << c.height << (c.colour == kavro::PngColour::Grey ? " grey" : " colour");
}

class PngEncoder : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PngEncoder, WritesWhatLibpngReadsBack) {
  const PictureCase& c = GetParam();
  const int channels = static_cast<int>(c.colour);
  // Every byte different from its neighbours in a row and the row above, so
  // that a row or a sample out of place shows.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 131 + i / 7);

  std::string png = "left over";
  ASSERT_EQ(kavro::EncodePng(c.width, c.height, c.colour, pixels.data(), png), "");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

  const Decoded decoded = Decode(png, c.colour == kavro::PngColour::Grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB);
  EXPECT_EQ(decoded.width, c.width);
  EXPECT_EQ(decoded.height, c.height);
  EXPECT_TRUE(decoded.pixels == pixels) << "the pixels read back differ";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngEncoder,
    ::testing::Values(PictureCase{"OnePixel", 1, 1, kavro::PngColour::Grey},
                      PictureCase{"OddWidth", 17, 5, kavro::PngColour::Grey},
                      PictureCase{"OneColumn", 1, 33, kavro::PngColour::Grey},
                      PictureCase{"DevicePicture", 640, 480, kavro::PngColour::Grey},
                      PictureCase{"ColourOddWidth", 13, 7, kavro::PngColour::Rgb},
                      PictureCase{"ColourWindow", 320, 240, kavro::PngColour::Rgb}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST(PngEncoderLimits, RefusesWhatItCannotEncodeWithoutReadingThePixels) {
  // No pixels are passed: a refusal must come before any is read.
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{0, 10}, {10, 0}, {65536, 65536}, {0xFFFFFFFFu, 1}};
  for (const auto& size : sizes) {
    std::string png = "left over";
    EXPECT_NE(kavro::EncodePng(size.width, size.height, kavro::PngColour::Grey, nullptr, png), "")
        << size.width << " x " << size.height;
    EXPECT_EQ(png, "");
  }
}

}  // namespace
