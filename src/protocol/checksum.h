#pragma once

#include <cstddef>
#include <cstdint>

namespace kav {

// The 16-bit sum of a data frame: every byte added, carries out of the
// sixteenth bit dropped.
std::uint16_t ByteSum16(const std::uint8_t* bytes, std::size_t count);

}  // namespace kav
