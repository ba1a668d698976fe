// Bytes written as hex for people and scripts: "01 a0 ff", or "01a0ff".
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

}  // namespace kavro
