// Numbers and bytes as the tools write them for people and scripts: bytes
// as hex ("01 a0 ff", or "01a0ff" when typed), 16-bit codes as "0x0120",
// and printf-style lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

// Spaces, colons and a leading 0x of each word are allowed between bytes;
// nullopt for anything else or an odd count of digits.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text);

// Lower-case pairs separated by single spaces.
std::string FormatHex(const std::uint8_t* bytes, std::size_t count);

// A 16-bit field (a command, a tag, a result value): "0x0120", lower case,
// the low 16 bits of value.
std::string Hex16(std::uint32_t value);

// printf into a string, however long.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavro
