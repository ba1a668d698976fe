// Numbers typed on kavro's command line and in its settings file: decimal
// ("640") or hex with 0x ("0x280"), and nothing that could be read two ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro {

// The value of text when it lies in min..max; otherwise nullopt, with why
// saying what was wrong and what was expected. Refused: a leading zero
// ("0640" reads as 640 to some and as octal 416 to others), signs, spaces,
// suffixes, empty text.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t min, std::uint64_t max,
                                         std::string& why);

// "a number from 1 to 65535 (decimal, or hex as 0x1 to 0xffff)"
std::string ExpectedNumber(std::uint64_t min, std::uint64_t max);

}  // namespace kavro
