// Setting up and reading the emulated device from a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kavemu.h"

namespace emu {

// The device's default profile with the given type, picture size, transfer
// mode and feature level.
inline void UseProfile(std::uint8_t deviceType, std::uint32_t width = 640, std::uint32_t height = 480,
                       std::uint16_t transferMode = 0, std::uint16_t featureLevel = 0x0120) {
  KavEmuProfile p{};
  KavEmu_DefaultProfile(&p);
  p.deviceType = deviceType;
  p.width = width;
  p.height = height;
  p.transferMode = transferMode;
  p.featureLevel = featureLevel;
  ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);
}

inline KavEmuStats Stats() {
  KavEmuStats s{};
  EXPECT_EQ(KavEmu_GetStats(&s), KAVEMU_OK);
  return s;
}

}  // namespace emu
