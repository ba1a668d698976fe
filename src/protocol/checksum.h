#pragma once

#include <cstddef>
#include <cstdint>

namespace kav {

// The 16-bit sum of a data frame: every byte added, carries out of the
// sixteenth bit dropped. One pass; vectorised where the target has SSE2.
std::uint16_t ByteSum16(const std::uint8_t* bytes, std::size_t count);

// The form ByteSum16 takes on targets without SSE2 (i686 builds that do not
// enable it). Kept callable everywhere so that it is tested everywhere.
std::uint16_t ByteSum16Portable(const std::uint8_t* bytes, std::size_t count);

}  // namespace kav
