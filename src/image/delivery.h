// Moving a received image into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kav {

// The largest shift any device type asks for.
inline constexpr std::size_t kMaxImageShift = 4;

// Writes exactly `length` bytes to dst in one pass over the image: output
// byte shift + j is received byte j, and the first `shift` output bytes,
// which that layout leaves without a byte of their own, repeat received
// byte `shift`. With `invert` each byte written is complemented. `received`
// must hold at least max(length, shift + 1) bytes; dst and received must not
// overlap.
void DeliverImage(std::uint8_t* dst, const std::uint8_t* received, std::size_t length, std::size_t shift,
                  bool invert);

}  // namespace kav
