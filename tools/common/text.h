// Numbers and bytes as the tools write them for people and scripts: bytes
// as hex ("01 a0 ff", or "01a0ff" when typed), 16-bit codes as "0x0120",
// and printf-style lines.
#pragma once

#include <cstdint>
#include <functional>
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

// The text with every byte that is not part of valid UTF-8 written as \xNN,
// so that a file name or an argument in any encoding can be shown, and put
// into JSON, as what it is.
std::string EscapeInvalidUtf8(const std::string& text);

// The text without the spaces, tabs and line ends at either end.
std::string Trim(const std::string& text);

// Reads a settings file's "key = value" lines: '#' starts a comment, blank
// lines are skipped, and the spaces around key and value are dropped. Each
// pair goes to take, which returns why it cannot take it (empty when it
// can). False, with why naming the line ("line 3: ..."), at the first line
// that is not key = value or that take refuses.
using TakeSetting = std::function<std::string(const std::string& key, const std::string& value)>;
bool ReadSettings(const std::string& text, const TakeSetting& take, std::string& why);

// printf into a string, however long.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavro
