// The three 12-byte packets of the command channel.
//
//   CommandPacket  55 AA | command u16 | length u32 | parameter u16 | sum u16
//   AckPacket      5A A5 | status u16  | sum u16 | 6 bytes not examined
//   ResultPacket   AA 55 | code u16 | value u16 | sum u16 | 4 bytes not examined
//
// Every sum is a 16-bit sum that drops its carries, with 0x00FF added.
#pragma once

#include <array>
#include <cstdint>

namespace kav {

inline constexpr std::size_t kPacketSize = 12;
using Packet = std::array<std::uint8_t, kPacketSize>;

// The command's length field sits between command and parameter, and counts
// in the sum as its two 16-bit halves.
Packet BuildCommandPacket(std::uint16_t command, std::uint16_t parameter, std::uint32_t length);

// RC_SUCCESS for status 1, RC_FAILED for any other status, RC_NO_ACK when the
// markers or the sum are wrong.
std::int32_t JudgeAck(const Packet& ack);

struct ResultFields {
  bool markersOk = false;
  bool sumOk = false;
  std::uint16_t code = 0;
  std::uint16_t value = 0;
};
ResultFields ParseResult(const Packet& result);

}  // namespace kav
