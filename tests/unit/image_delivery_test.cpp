// The delivery pass against a byte-by-byte statement of the rule, over
// lengths that exercise every block size and tail of the fast path.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/delivery.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Output byte i is received byte `shift` below the shift, else i - shift;
// complemented when asked.
Bytes Reference(const Bytes& received, std::size_t length, std::size_t shift, bool invert) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t v = i < shift ? received[shift] : received[i - shift];
    out[i] = invert ? static_cast<std::uint8_t>(255 - v) : v;
  }
  return out;
}

TEST(ImageDelivery, MatchesTheRuleForEveryTailAndOffset) {
  constexpr std::size_t kGuard = 80;
  Bytes received(5000 + kGuard);
  for (std::size_t k = 0; k < received.size(); ++k) received[k] = static_cast<std::uint8_t>(k * 37 + k / 251);

  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {255u, 256u, 257u, 1023u, 1024u, 4099u, 5000u}) lengths.push_back(n);

  for (std::size_t shift : {0u, 2u, 4u}) {
    for (bool invert : {false, true}) {
      for (std::size_t length : lengths) {
        // Misaligned destinations too: the caller's buffer has no alignment.
        for (std::size_t offset : {0u, 3u}) {
          SCOPED_TRACE(testing::Message() << "shift " << shift << " invert " << invert << " length " << length
                                          << " offset " << offset);
          Bytes dst(offset + length + kGuard, 0x5C);
          kav::DeliverImage(dst.data() + offset, received.data(), length, shift, invert);
          const Bytes expected = Reference(received, length, shift, invert);
          ASSERT_EQ(Bytes(dst.begin() + static_cast<long>(offset), dst.begin() + static_cast<long>(offset + length)),
                    expected);
          for (std::size_t g = 0; g < offset; ++g) ASSERT_EQ(dst[g], 0x5C);
          for (std::size_t g = offset + length; g < dst.size(); ++g) ASSERT_EQ(dst[g], 0x5C) << "past the end";
        }
      }
    }
  }
}

// An image shorter than the shift gets only copies of received byte
// `shift`, and nothing beyond its length.
TEST(ImageDelivery, ImageShorterThanTheShift) {
  const Bytes received = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  struct Case {
    std::size_t length, shift;
    bool invert;
    Bytes expected;
  };
  for (const Case& c : {Case{1, 2, false, {0x12, 0xEE, 0xEE, 0xEE, 0xEE}},
                        Case{1, 2, true, {0xED, 0xEE, 0xEE, 0xEE, 0xEE}},
                        Case{3, 4, false, {0x14, 0x14, 0x14, 0xEE, 0xEE}},
                        Case{4, 4, true, {0xEB, 0xEB, 0xEB, 0xEB, 0xEE}},
                        Case{1, 0, true, {0xEF, 0xEE, 0xEE, 0xEE, 0xEE}}}) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.shift << " " << c.invert);
    Bytes dst(5, 0xEE);
    kav::DeliverImage(dst.data(), received.data(), c.length, c.shift, c.invert);
    EXPECT_EQ(dst, c.expected);
  }
}

}  // namespace
