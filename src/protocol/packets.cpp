/*
 * Builds and judges the fixed-size packets without touching the transport. Markers are tested
 * before fields are read, and the sums are added in 32 bits, then cut to 16.
 */
#include "protocol/packets.h"

#include "base/byte_order.h"
#include "kav4600u.h"

namespace kav {
namespace {

constexpr std::uint16_t kSumBase = 0x00FF;

constexpr std::uint16_t Sum16(std::uint32_t total) { return static_cast<std::uint16_t>(total); }

}  // namespace

Packet BuildCommandPacket(std::uint16_t command, std::uint16_t parameter, std::uint32_t length) {
  Packet p{};
  p[0] = 0x55;
  p[1] = 0xAA;
  StoreU16<2>(p, command);
  StoreU32<4>(p, length);
  StoreU16<8>(p, parameter);
  // Command 0x0204 with parameter 0 and length 0 gives 0x0204 + 0x00FF = 0x0303.
  StoreU16<10>(p, Sum16(std::uint32_t{command} + parameter + (length & 0xFFFF) + (length >> 16) +
                        kSumBase));
  return p;
}

std::int32_t JudgeAck(const Packet& ack) {
  if (ack[0] != 0x5A || ack[1] != 0xA5) return RC_NO_ACK;
  const std::uint16_t status = LoadU16<2>(ack);
  if (LoadU16<4>(ack) != Sum16(std::uint32_t{status} + kSumBase)) return RC_NO_ACK;
  return status == 1 ? RC_SUCCESS : RC_FAILED;
}

ResultFields ParseResult(const Packet& result) {
  ResultFields fields;
  fields.markersOk = result[0] == 0xAA && result[1] == 0x55;
  // Returns with code, value and sumOk still at their defaults, so a caller has to test markersOk
  // first.
  if (!fields.markersOk) return fields;
  fields.code = LoadU16<2>(result);
  fields.value = LoadU16<4>(result);
  fields.sumOk = LoadU16<6>(result) == Sum16(std::uint32_t{fields.code} + fields.value + kSumBase);
  return fields;
}

}  // namespace kav
