// The device's command codes by name: the one table that the trace decoder
// reads, and that the build copies into the Wireshark dissector (each
// entry on one line, in this form, for that copy).
#pragma once

#include <cstdint>

namespace kavtrace {

struct CommandName {
  std::uint16_t code;
  const char* name;
};

inline constexpr CommandName kCommandNames[] = {
    {0x0201, "IIC_READ"},
    {0x0202, "IIC_WRITE"},
    {0x0203, "IMAGE_CAPTURE"},
    {0x0204, "CHECK_KEY"},
    {0x0205, "GET_PL_IMAGE_SIZE"},
    {0x0206, "SET_PL_IMAGE_SIZE"},
    {0x0211, "IIC_READ_WIDE"},
    {0x0212, "IIC_WRITE_WIDE"},
    {0x0213, "IMAGE_CAPTURE_WIDE"},
    {0x0301, "SET_WATCHDOG"},
    {0x0401, "GET_MODEL_VERSION"},
    {0x0501, "GET_SETUP"},
    {0x0502, "PUT_SETUP"},
    {0x0601, "GET_PRODUCT"},
    {0x0701, "GET_USER_PRODUCT"},
    {0x0702, "PUT_USER_PRODUCT"},
    {0x0801, "CONTROL_LED"},
    {0x0901, "READ_PATTERN"},
};

// The name of a command code, or null for a code the device does not know.
constexpr const char* CommandNameOf(std::uint16_t code) {
  for (const CommandName& c : kCommandNames)
    if (c.code == code) return c.name;
  return nullptr;
}

// Commands whose accepted acknowledge is followed by image data on the
// image pipe, of the length the command announced.
constexpr bool IsImageCommand(std::uint16_t code) { return code == 0x0203 || code == 0x0213; }

}  // namespace kavtrace
