// The device's protocol values, as the emulated device knows them: command
// codes, packet markers and sizes, acknowledge and result values, and the
// device types that change its behaviour. The pipes and vendor requests are
// those of kavusb20.h, the interface the emulator implements. Nothing here
// comes from the host library: the emulator is its own account of the
// device, so that a mistake on one side shows up against the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavemu::protocol {

// Command codes. The IIC and image commands come in two forms: the 8-bit
// bus and the first image command of every device, and the 16-bit bus and
// the second image command of a device of type kWideDeviceType.
inline constexpr std::uint16_t kIicRead = 0x0201;
inline constexpr std::uint16_t kIicWrite = 0x0202;
inline constexpr std::uint16_t kImage = 0x0203;
inline constexpr std::uint16_t kCheckKey = 0x0204;
inline constexpr std::uint16_t kGetPlSize = 0x0205;
inline constexpr std::uint16_t kSetPlSize = 0x0206;
inline constexpr std::uint16_t kWideIicRead = 0x0211;
inline constexpr std::uint16_t kWideIicWrite = 0x0212;
inline constexpr std::uint16_t kWideImage = 0x0213;
inline constexpr std::uint16_t kSetWatchdog = 0x0301;
inline constexpr std::uint16_t kModelInfo = 0x0401;
inline constexpr std::uint16_t kReadSetup = 0x0501;
inline constexpr std::uint16_t kWriteSetup = 0x0502;
inline constexpr std::uint16_t kReadProduct = 0x0601;
inline constexpr std::uint16_t kReadUserProduct = 0x0701;
inline constexpr std::uint16_t kWriteUserProduct = 0x0702;
inline constexpr std::uint16_t kControlLed = 0x0801;
// A frame of a pattern and then a result (see kavemu.h), the longest
// pattern it sends.
inline constexpr std::uint16_t kReadPattern = 0x0901;
inline constexpr std::uint32_t kLongestPattern = 4096;

inline constexpr bool IsImageCommand(std::uint16_t code) { return code == kImage || code == kWideImage; }

// The device type with the 16-bit IIC bus and the second image command.
inline constexpr std::uint8_t kWideDeviceType = 6;

// Packets (command, acknowledge, result) are 12 bytes; a frame carries its
// payload between two marker bytes and a 16-bit sum.
inline constexpr std::size_t kPacketSize = 12;
inline constexpr std::size_t kFrameOverhead = 4;
inline constexpr std::size_t kRecordSize = 130;  // the model record of kModelInfo

// The first two bytes of each kind of packet and frame.
struct Markers {
  std::uint8_t first, second;
};
inline constexpr Markers kCommandMarkers{0x55, 0xAA};
inline constexpr Markers kAckMarkers{0x5A, 0xA5};
inline constexpr Markers kResultMarkers{0xAA, 0x55};
inline constexpr Markers kDeviceFrameMarkers{0xAA, 0x55};
inline constexpr Markers kHostFrameMarkers{0x55, 0xAA};

// A packet's sum: its 16-bit fields added, plus this.
inline constexpr std::uint16_t kPacketSumBias = 0x00FF;
// Where the sum sits in an acknowledge and in a result packet.
inline constexpr std::size_t kAckSumOffset = 4;
inline constexpr std::size_t kResultSumOffset = 6;

// The acknowledge's status.
inline constexpr std::uint16_t kAckDeclined = 0;
inline constexpr std::uint16_t kAckAccepted = 1;

// The result packet's code, and the values the device puts beside it.
inline constexpr std::uint16_t kResultFailed = 0;
inline constexpr std::uint16_t kResultDone = 1;
inline constexpr std::uint16_t kWriteConfirmation = 0x4321;  // a block stored
inline constexpr std::uint16_t kShortIicWrite = 0xE001;      // an IIC frame without a whole value
inline constexpr std::uint16_t kNoSuchRegister = 0xE002;     // an IIC read past the registers
// A host frame that did not arrive whole: this plus what was wrong with it
// (1 size or pipe, 2 markers, 3 sum).
inline constexpr std::uint16_t kBadFrameBase = 0xE100;

// What a vendor request answers: 0 done, anything else refused. The
// transport reports a device it cannot reach with all 16 low bits set.
inline constexpr std::int32_t kVendorDone = 0;
inline constexpr std::int32_t kVendorRefused = 1;
inline constexpr std::int32_t kVendorUnreachable = 0xFFFF;
// What a status byte read answers: 0 with the byte, 1 when the read failed,
// -1 when the transport cannot reach the device (or was given no buffer).
inline constexpr std::int32_t kStatusReadDone = 0;
inline constexpr std::int32_t kStatusReadFailed = 1;
inline constexpr std::int32_t kStatusReadUnreachable = -1;

}  // namespace kavemu::protocol
