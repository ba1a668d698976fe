// The synthetic picture the emulated device captures: a test card of 8-bit
// grey pixels that is a pure function of size, frame number and position,
// so a test can compute every byte a capture should deliver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavemu::card {

std::uint8_t Pixel(std::uint32_t width, std::uint32_t height, std::uint32_t frame, std::uint32_t x,
                   std::uint32_t y);

// Bytes [offset, offset + count) of an image transfer: stream byte k is card
// byte k + shift (card byte p being the pixel at p % width, p / width), and 0
// past the end of the card.
void FillStream(std::uint32_t width, std::uint32_t height, std::uint32_t frame, std::uint32_t shift,
                std::uint64_t offset, std::uint8_t* out, std::size_t count);

}  // namespace kavemu::card
