// kavro in its own process, over the real library and the device emulator,
// with the test steering the same emulated device through the emulator's
// control interface.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "kavemu.h"
#include "run_program.h"

namespace e2e {

class KavroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library finds the transport (the emulator) where the loader looks.
    setenv("LD_LIBRARY_PATH", EMULATOR_DIR, 1);
    // kavro's settings file in a directory of the test's own, empty.
    configHome_ = TempPath("config-home");
    std::filesystem::remove_all(configHome_);
    setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    std::filesystem::remove_all(configHome_);
    KavEmu_PowerCycle();  // outside an isolated run the device is the user's
  }

  std::string Temp(const std::string& name) {
    files_.push_back(TempPath(name));
    return files_.back();
  }

  // Over a transport that forwards to the emulator but is not recognisable
  // as it: a device that does not tell its image size.
  static void UsePlainTransport() { setenv("LD_LIBRARY_PATH", PLAIN_TRANSPORT_DIR, 1); }

  static Outcome Kavro(const std::vector<std::string>& args) { return e2e::Run(KAVRO_PATH, args); }

  std::string configHome_;
  std::vector<std::string> files_;
};

#define EXPECT_OK(o) EXPECT_EQ((o).exit, 0) << "stdout: " << (o).out << "\nstderr: " << (o).err

inline bool DecodePng(png_image& image, std::uint32_t& w, std::uint32_t& h, std::vector<std::uint8_t>& pixels) {
  image.format = PNG_FORMAT_GRAY;
  pixels.resize(PNG_IMAGE_SIZE(image));
  w = image.width;
  h = image.height;
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

inline bool ReadPng(const std::string& path, std::uint32_t& w, std::uint32_t& h, std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  return DecodePng(image, w, h, pixels);
}

inline bool ReadPngBytes(const std::string& bytes, std::uint32_t& w, std::uint32_t& h,
                         std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  return DecodePng(image, w, h, pixels);
}

// Whether the picture is the emulator's card of frame `frame`.
inline ::testing::AssertionResult ShowsCard(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h,
                                            std::uint32_t frame) {
  if (pixels.size() != static_cast<std::size_t>(w) * h)
    return ::testing::AssertionFailure() << pixels.size() << " pixels for " << w << " x " << h;
  for (std::uint32_t p = 0; p < w * h; ++p)
    if (pixels[p] != KavEmu_CardPixel(w, h, frame, p % w, p / w))
      return ::testing::AssertionFailure() << "pixel " << p % w << "," << p / w << " of frame " << frame;
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
