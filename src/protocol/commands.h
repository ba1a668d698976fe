// Every command code the library sends in a command packet, by the family
// of operations that sends it. Elsewhere the library names a command only
// through these; the raw operations pass on whatever code their caller
// gives.
#pragma once

#include <cstdint>

namespace kav {

// Device information: the record and the three stored blocks.
inline constexpr std::uint16_t CMD_MODEL_INFO = 0x0401;
inline constexpr std::uint16_t CMD_SETUP_READ = 0x0501;
inline constexpr std::uint16_t CMD_SETUP_WRITE = 0x0502;
inline constexpr std::uint16_t CMD_PRODUCT_READ = 0x0601;
inline constexpr std::uint16_t CMD_USER_PRODUCT_READ = 0x0701;
inline constexpr std::uint16_t CMD_USER_PRODUCT_WRITE = 0x0702;

// Device controls. The IIC commands come in two variants: an 8-bit value,
// and a 16-bit one for the wide device type.
inline constexpr std::uint16_t CMD_SET_WATCHDOG = 0x0301;
inline constexpr std::uint16_t CMD_CHECK_KEY = 0x0204;
inline constexpr std::uint16_t CMD_CONTROL_LED = 0x0801;
inline constexpr std::uint16_t CMD_GET_PL_IMAGE_SIZE = 0x0205;
inline constexpr std::uint16_t CMD_SET_PL_IMAGE_SIZE = 0x0206;
inline constexpr std::uint16_t CMD_IIC_READ = 0x0201;
inline constexpr std::uint16_t CMD_IIC_WRITE = 0x0202;
inline constexpr std::uint16_t CMD_IIC_READ_WIDE = 0x0211;
inline constexpr std::uint16_t CMD_IIC_WRITE_WIDE = 0x0212;

// Images: every PL-mode image, and first-mode images of every device type
// but the wide one, which has a command of its own.
inline constexpr std::uint16_t CMD_IMAGE = 0x0203;
inline constexpr std::uint16_t CMD_IMAGE_WIDE = 0x0213;

}  // namespace kav
