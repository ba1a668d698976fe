// Data frames: two markers, the payload, a 16-bit sum over markers and
// payload. Outgoing frames carry 55 AA, incoming ones AA 55. A frame has no
// length field: the exchange sets the payload length, and each frame moves
// in exactly one transport call of length + 4 bytes.
#pragma once

#include <cstdint>

namespace kav {

// RC_SUCCESS, RC_BAD_ARGUMENT (null data, length < 1), RC_NO_TRANSPORT,
// RC_NO_MEMORY, RC_WRITE_FAILED; tested in that order.
std::int32_t WriteFrame(std::int32_t pipe, const std::uint8_t* data, std::int32_t length);

// RC_SUCCESS, RC_BAD_ARGUMENT, RC_NO_TRANSPORT, RC_NO_MEMORY, RC_READ_FAILED
// (short, wrong markers, wrong sum). buffer is written only on RC_SUCCESS.
std::int32_t ReadFrame(std::int32_t pipe, std::uint8_t* buffer, std::int32_t length);

}  // namespace kav
