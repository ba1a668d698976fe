#include "wire.h"

#include <cstring>

namespace kavemu::wire {

std::uint16_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint16_t>(sum);
}

bool ParseCommand(const std::uint8_t* bytes, std::size_t count, Command& out) {
  if (count != kPacketSize || bytes[0] != 0x55 || bytes[1] != 0xAA) return false;
  const std::uint16_t code = GetU16(bytes + 2);
  const std::uint32_t length = GetU32(bytes + 4);
  const std::uint16_t parameter = GetU16(bytes + 8);
  const std::uint16_t expected =
      static_cast<std::uint16_t>(code + parameter + (length & 0xFFFF) + (length >> 16) + 0x00FF);
  if (GetU16(bytes + 10) != expected) return false;
  out = Command{code, length, parameter};
  return true;
}

void EncodeAck(std::uint16_t status, std::uint8_t out[kPacketSize]) {
  std::memset(out, 0, kPacketSize);
  out[0] = 0x5A;
  out[1] = 0xA5;
  PutU16(out + 2, status);
  PutU16(out + 4, static_cast<std::uint16_t>(status + 0x00FF));
}

void EncodeResult(std::uint16_t code, std::uint16_t value, std::uint8_t out[kPacketSize]) {
  std::memset(out, 0, kPacketSize);
  out[0] = 0xAA;
  out[1] = 0x55;
  PutU16(out + 2, code);
  PutU16(out + 4, value);
  PutU16(out + 6, static_cast<std::uint16_t>(code + value + 0x00FF));
}

void EncodeFrame(const std::uint8_t* payload, std::size_t count, std::uint8_t* out) {
  out[0] = 0xAA;
  out[1] = 0x55;
  if (count) std::memcpy(out + 2, payload, count);
  PutU16(out + 2 + count, ByteSum(out, count + 2));
}

FrameCheck CheckHostFrame(const std::uint8_t* frame, std::size_t count, std::size_t payload) {
  if (count != payload + kFrameOverhead) return FrameCheck::WrongSize;
  if (frame[0] != 0x55 || frame[1] != 0xAA) return FrameCheck::WrongMarkers;
  if (ByteSum(frame, payload + 2) != GetU16(frame + 2 + payload)) return FrameCheck::WrongSum;
  return FrameCheck::Good;
}

}  // namespace kavemu::wire
