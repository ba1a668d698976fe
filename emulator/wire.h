// The device's side of the wire: it parses what the host sends and encodes
// what it answers. Written apart from the host library's encoder on purpose,
// so that a fault in one shows up against the other.
//
//   command  55 AA | code u16 | length u32 | parameter u16 | sum u16
//   ack      5A A5 | status u16 | sum u16 | 6 bytes 0
//   result   AA 55 | code u16 | value u16 | sum u16 | 4 bytes 0
//   frame    markers | payload | sum u16 (of markers and payload)
//
// All fields little-endian; packet sums add their 16-bit fields and a bias
// (protocol.h has the markers, sizes and values).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.h"

namespace kavemu::wire {

using protocol::kFrameOverhead;
using protocol::kPacketSize;

inline std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Sum of bytes, carries out of bit 15 dropped.
std::uint16_t ByteSum(const std::uint8_t* bytes, std::size_t count);

struct Command {
  std::uint16_t code;
  std::uint32_t length;
  std::uint16_t parameter;
};

// False for a wrong size, wrong markers or a wrong sum.
bool ParseCommand(const std::uint8_t* bytes, std::size_t count, Command& out);

void EncodeAck(std::uint16_t status, std::uint8_t out[kPacketSize]);
void EncodeResult(std::uint16_t code, std::uint16_t value, std::uint8_t out[kPacketSize]);

// Frames the device sends: AA 55, payload, sum. `out` holds count + 4 bytes.
void EncodeFrame(const std::uint8_t* payload, std::size_t count, std::uint8_t* out);

enum class FrameCheck { Good, WrongSize, WrongMarkers, WrongSum };
// Frames the host sends: 55 AA, payload of `payload` bytes, sum.
FrameCheck CheckHostFrame(const std::uint8_t* frame, std::size_t count, std::size_t payload);

}  // namespace kavemu::wire
