// What the answering test transport (test_transport.cpp) sends, shared with
// the tests that check what arrived.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wintest {

constexpr std::size_t kRecordSize = 130;
constexpr std::size_t kVersionOffset = 114;  // the library stamps its version here

// Byte i of the device record that the transport sends: a recognisable
// pattern, "XXXX" where the library's version text goes, and a non-zero
// recordTag (bytes 0 and 1).
constexpr std::uint8_t TransportRecordByte(std::size_t i) {
  if (i >= kVersionOffset && i < kVersionOffset + 4) return 'X';
  return static_cast<std::uint8_t>(i * 7 + 3);
}

// The value of every result packet; 0x4321 also confirms block writes.
constexpr std::uint16_t kTransportResultValue = 0x4321;

}  // namespace wintest
