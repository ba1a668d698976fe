/*
 * Checks the packets and frames the host sends and encodes the device's replies, working directly
 * on buffers the caller owns. Incoming bytes are tested for size, then markers, then sum, and the
 * first mismatch rejects them. No state is kept between calls.
 */
#include "wire.h"

#include <cstring>

namespace kavemu::wire {
namespace {

bool HasMarkers(const std::uint8_t* bytes, protocol::Markers m) {
  return bytes[0] == m.first && bytes[1] == m.second;
}

void PutMarkers(std::uint8_t* bytes, protocol::Markers m) {
  bytes[0] = m.first;
  bytes[1] = m.second;
}

}  // namespace

std::uint16_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  // Keeps the sum modulo 65536: 300 bytes of 0xFF add up to 76500 and give 10964.
  return static_cast<std::uint16_t>(sum);
}

bool ParseCommand(const std::uint8_t* bytes, std::size_t count, Command& out) {
  // The size test comes first so that a short buffer is never read.
  if (count != kPacketSize || !HasMarkers(bytes, protocol::kCommandMarkers)) return false;
  const std::uint16_t code = GetU16(bytes + 2);
  const std::uint32_t length = GetU32(bytes + 4);
  const std::uint16_t parameter = GetU16(bytes + 8);
  // The length counts as two 16-bit halves: 0x00012C00 adds 0x2C00 + 0x0001 = 0x2C01. The cast
  // drops carries, matching the 16-bit field.
  const std::uint16_t expected =
      static_cast<std::uint16_t>(code + parameter + (length & 0xFFFF) + (length >> 16) + protocol::kPacketSumBias);
  if (GetU16(bytes + 10) != expected) return false;
  // Reached only when every check passed; on failure `out` keeps its old contents.
  out = Command{code, length, parameter};
  return true;
}

void EncodeAck(std::uint16_t status, std::uint8_t out[kPacketSize]) {
  std::memset(out, 0, kPacketSize);
  PutMarkers(out, protocol::kAckMarkers);
  PutU16(out + 2, status);
  PutU16(out + protocol::kAckSumOffset, static_cast<std::uint16_t>(status + protocol::kPacketSumBias));
}

void EncodeResult(std::uint16_t code, std::uint16_t value, std::uint8_t out[kPacketSize]) {
  std::memset(out, 0, kPacketSize);
  PutMarkers(out, protocol::kResultMarkers);
  PutU16(out + 2, code);
  PutU16(out + 4, value);
  PutU16(out + protocol::kResultSumOffset, static_cast<std::uint16_t>(code + value + protocol::kPacketSumBias));
}

void EncodeFrame(const std::uint8_t* payload, std::size_t count, std::uint8_t* out) {
  PutMarkers(out, protocol::kDeviceFrameMarkers);
  if (count) std::memcpy(out + 2, payload, count);
  // The sum covers the markers too, so they must already be in `out`.
  PutU16(out + 2 + count, ByteSum(out, count + 2));
}

FrameCheck CheckHostFrame(const std::uint8_t* frame, std::size_t count, std::size_t payload) {
  if (count != payload + kFrameOverhead) return FrameCheck::WrongSize;
  if (!HasMarkers(frame, protocol::kHostFrameMarkers)) return FrameCheck::WrongMarkers;
  if (ByteSum(frame, payload + 2) != GetU16(frame + 2 + payload)) return FrameCheck::WrongSum;
  return FrameCheck::Good;
}

}  // namespace kavemu::wire
