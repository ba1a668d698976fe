// The fields of the device profile that are set one by one, each once: its
// key in a profile file ("record_tag = 0x4601"), the values it takes, and
// how it is set. The emulator reads profile files with this table, and
// the kavemu tool, which sees the emulator only through its exported
// functions, makes its options from it (--record-tag).
#pragma once

#include <cstdint>
#include <string>

#include "kavemu.h"

namespace kavemu {

struct ProfileField {
  const char* key;
  std::uint32_t min;
  std::uint32_t limit;
  void (*set)(KavEmuProfile&, std::uint32_t);
};

inline constexpr ProfileField kProfileFields[] = {
    {"record_tag", 0, 0xFFFF, [](KavEmuProfile& p, std::uint32_t v) { p.recordTag = static_cast<std::uint16_t>(v); }},
    {"device_type", 0, 0xFF, [](KavEmuProfile& p, std::uint32_t v) { p.deviceType = static_cast<std::uint8_t>(v); }},
    {"status_byte", 0, 0xFF, [](KavEmuProfile& p, std::uint32_t v) { p.statusByte = static_cast<std::uint8_t>(v); }},
    {"feature_level", 0, 0xFFFF,
     [](KavEmuProfile& p, std::uint32_t v) { p.featureLevel = static_cast<std::uint16_t>(v); }},
    {"transfer_mode", 0, 0xFFFF,
     [](KavEmuProfile& p, std::uint32_t v) { p.transferMode = static_cast<std::uint16_t>(v); }},
    {"width", KAVEMU_MIN_SIDE, KAVEMU_MAX_SIDE, [](KavEmuProfile& p, std::uint32_t v) { p.width = v; }},
    {"height", KAVEMU_MIN_SIDE, KAVEMU_MAX_SIDE, [](KavEmuProfile& p, std::uint32_t v) { p.height = v; }},
};

// Why the emulator cannot capture pictures of this size, or empty when it
// can: each side within KAVEMU_MIN_SIDE..KAVEMU_MAX_SIDE, and at most
// KAVEMU_MAX_IMAGE (64 Mi) pixels.
inline std::string SizeProblem(std::uint32_t width, std::uint32_t height) {
  const auto side = [](const char* name, std::uint32_t v) {
    return std::string(name) + " " + std::to_string(v) + " is out of range: each side is at least " +
           std::to_string(KAVEMU_MIN_SIDE) + " and at most " + std::to_string(KAVEMU_MAX_SIDE) + " pixels";
  };
  if (width < KAVEMU_MIN_SIDE || width > KAVEMU_MAX_SIDE) return side("width", width);
  if (height < KAVEMU_MIN_SIDE || height > KAVEMU_MAX_SIDE) return side("height", height);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > KAVEMU_MAX_IMAGE)
    return std::to_string(width) + " x " + std::to_string(height) + " is " + std::to_string(pixels) +
           " pixels, more than the " + std::to_string(KAVEMU_MAX_IMAGE) + " (64 Mi) the emulator takes";
  return {};
}

// The field's command-line option: "--record-tag" for record_tag.
inline std::string OptionName(const ProfileField& field) {
  std::string option = std::string("--") + field.key;
  for (char& c : option)
    if (c == '_') c = '-';
  return option;
}

}  // namespace kavemu
