// Little-endian fields of packets, frames and the device record.
//
// Offsets are template arguments, so a field that would lie outside its
// fixed-size record does not compile; the span forms check at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kav {

template <std::size_t Offset, std::size_t N>
constexpr std::uint16_t LoadU16(const std::array<std::uint8_t, N>& bytes) {
  static_assert(Offset + 2 <= N, "field outside the record");
  return static_cast<std::uint16_t>(bytes[Offset] | (bytes[Offset + 1] << 8));
}

template <std::size_t Offset, std::size_t N>
constexpr void StoreU16(std::array<std::uint8_t, N>& bytes, std::uint16_t value) {
  static_assert(Offset + 2 <= N, "field outside the record");
  bytes[Offset] = static_cast<std::uint8_t>(value);
  bytes[Offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

template <std::size_t Offset, std::size_t N>
constexpr void StoreU32(std::array<std::uint8_t, N>& bytes, std::uint32_t value) {
  static_assert(Offset + 4 <= N, "field outside the record");
  for (std::size_t i = 0; i < 4; ++i) bytes[Offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads a 16-bit field of a run of bytes; 0 when the field does not lie
// wholly inside it.
constexpr std::uint16_t LoadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

constexpr bool StoreU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return false;
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return true;
}

}  // namespace kav
