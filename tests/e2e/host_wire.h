// The host's side of the wire, written again for the tests, so that they
// check the emulator against the packet layouts rather than against the code
// of either the library or the emulator.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "kavusb20.h"

namespace hostwire {

using Packet = std::array<std::uint8_t, 12>;

// Builds the 12-byte command packet, low byte first in each field. Its sum adds 16-bit values, not
// bytes: code, parameter, both halves of the length and 0xFF, cut to 16 bits. Command(0x0204, 0,
// 0) sums to 0x0303 and gives 55 AA 04 02 00 00 00 00 00 00 03 03. The length goes before the
// parameter in the packet, the reverse of the argument order.
inline Packet Command(std::uint16_t code, std::uint16_t parameter, std::uint32_t length) {
  const std::uint16_t sum =
      static_cast<std::uint16_t>(code + parameter + (length & 0xFFFF) + (length >> 16) + 0xFF);
  return Packet{0x55,
                0xAA,
                static_cast<std::uint8_t>(code),
                static_cast<std::uint8_t>(code >> 8),
                static_cast<std::uint8_t>(length),
                static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 24),
                static_cast<std::uint8_t>(parameter),
                static_cast<std::uint8_t>(parameter >> 8),
                static_cast<std::uint8_t>(sum),
                static_cast<std::uint8_t>(sum >> 8)};
}

inline std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint16_t Sum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<std::uint16_t>(s);
}

// Wraps a payload for the data pipe as 55 AA, payload, sum. Unlike a command's, this sum adds
// single bytes and takes in the two markers: payload {2A} gives 0xFF + 0x2A = 0x0129, so the frame
// is 55 AA 2A 29 01.
inline std::vector<std::uint8_t> HostFrame(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f(payload.size() + 4);
  f[0] = 0x55;
  f[1] = 0xAA;
  std::copy(payload.begin(), payload.end(), f.begin() + 2);
  const std::uint16_t s = Sum(f.data(), payload.size() + 2);
  f[payload.size() + 2] = static_cast<std::uint8_t>(s);
  f[payload.size() + 3] = static_cast<std::uint8_t>(s >> 8);
  return f;
}

struct Ack {
  std::int32_t count = 0;
  bool valid = false;  // markers and sum
  std::uint16_t status = 0;
};
struct Result {
  std::int32_t count = 0;
  bool valid = false;
  std::uint16_t code = 0;
  std::uint16_t value = 0;
};

inline std::int32_t Send(std::uint16_t code, std::uint16_t parameter, std::uint32_t length) {
  const Packet p = Command(code, parameter, length);
  return Ex_WriteData(PIPE_COMMAND_OUT, p.data(), 12, 1000);
}

// Must come before ReadResult, since both read 12 bytes from the same pipe. The zeroed buffer
// makes status 0 when the read delivers nothing, so a test for status 1 fails then too.
inline Ack ReadAck() {
  std::uint8_t b[12] = {};
  Ack a;
  a.count = Ex_ReadData(PIPE_STATUS_IN, b, 12, 3000);
  a.status = U16(b + 2);
  a.valid = a.count == 12 && b[0] == 0x5A && b[1] == 0xA5 && U16(b + 4) == static_cast<std::uint16_t>(a.status + 0xFF);
  return a;
}

// A result differs from an ack by its markers, AA 55 instead of 5A A5, and by a sum over two
// values.
inline Result ReadResult() {
  std::uint8_t b[12] = {};
  Result r;
  r.count = Ex_ReadData(PIPE_STATUS_IN, b, 12, 5000);
  r.code = U16(b + 2);
  r.value = U16(b + 4);
  r.valid = r.count == 12 && b[0] == 0xAA && b[1] == 0x55 &&
            U16(b + 6) == static_cast<std::uint16_t>(r.code + r.value + 0xFF);
  return r;
}

// A device frame of `payload` bytes: its payload when markers and sum hold,
// else empty.
struct Frame {
  std::int32_t count = 0;
  bool valid = false;
  std::vector<std::uint8_t> payload;
};
inline Frame ReadFrame(std::int32_t payload) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(payload) + 4);
  Frame f;
  f.count = Ex_ReadData(PIPE_DATA_IN, b.data(), payload + 4, 3000);
  // A short or failed read leaves valid false and payload empty; only count tells what arrived.
  if (f.count != payload + 4) return f;
  f.valid = b[0] == 0xAA && b[1] == 0x55 &&
            Sum(b.data(), static_cast<std::size_t>(payload) + 2) == U16(b.data() + payload + 2);
  // Runs whenever the count is right, whatever the markers and sum say, so look at valid before
  // using payload.
  f.payload.assign(b.begin() + 2, b.end() - 2);
  return f;
}

inline std::int32_t WriteFrame(std::int32_t pipe, const std::vector<std::uint8_t>& payload) {
  const auto f = HostFrame(payload);
  return Ex_WriteData(pipe, f.data(), static_cast<std::int32_t>(f.size()), 1000);
}

}  // namespace hostwire
