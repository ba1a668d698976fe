// The device's three stored information blocks (setup, product, user
// product). The library only moves their bytes: the caller names the length
// and the device defines the contents.
#pragma once

#include <cstdint>

namespace kav {

// The device confirms a block write with result code 1 and this value.
inline constexpr std::uint16_t kBlockWriteConfirmation = 0x4321;

// A locked read of one block: the command (parameter 0, the block length as
// its length), then one frame into buffer. RC_BAD_ARGUMENT before the lock
// for a null buffer or a negative length; a length of 0 is sent and then
// refused by the frame routine.
std::int32_t ReadBlock(std::uint16_t command, std::uint8_t* buffer, std::int32_t length);

// A locked write: command, one outgoing frame, result packet, confirmed only
// by code 1 with value 0x4321.
std::int32_t WriteBlock(std::uint16_t command, const std::uint8_t* buffer, std::int32_t length);

}  // namespace kav
