// The fields of the device profile that are set one by one, each once: its
// key in a profile file ("record_tag = 0x4601"), the largest value it takes,
// and how it is set. The emulator reads profile files with this table, and
// the kavemu tool, which sees the emulator only through its exported
// functions, makes its options from it (--record-tag).
#pragma once

#include <cstdint>
#include <string>

#include "kavemu.h"

namespace kavemu {

struct ProfileField {
  const char* key;
  std::uint32_t limit;
  void (*set)(KavEmuProfile&, std::uint32_t);
};

inline constexpr ProfileField kProfileFields[] = {
    {"record_tag", 0xFFFF, [](KavEmuProfile& p, std::uint32_t v) { p.recordTag = static_cast<std::uint16_t>(v); }},
    {"device_type", 0xFF, [](KavEmuProfile& p, std::uint32_t v) { p.deviceType = static_cast<std::uint8_t>(v); }},
    {"status_byte", 0xFF, [](KavEmuProfile& p, std::uint32_t v) { p.statusByte = static_cast<std::uint8_t>(v); }},
    {"feature_level", 0xFFFF,
     [](KavEmuProfile& p, std::uint32_t v) { p.featureLevel = static_cast<std::uint16_t>(v); }},
    {"transfer_mode", 0xFFFF,
     [](KavEmuProfile& p, std::uint32_t v) { p.transferMode = static_cast<std::uint16_t>(v); }},
    {"width", KAVEMU_MAX_SIDE, [](KavEmuProfile& p, std::uint32_t v) { p.width = v; }},
    {"height", KAVEMU_MAX_SIDE, [](KavEmuProfile& p, std::uint32_t v) { p.height = v; }},
};

// The field's command-line option: "--record-tag" for record_tag.
inline std::string OptionName(const ProfileField& field) {
  std::string option = std::string("--") + field.key;
  for (char& c : option)
    if (c == '_') c = '-';
  return option;
}

}  // namespace kavemu
