// The delivery pass against a byte-by-byte statement of the rule, over
// lengths that exercise every block size and tail of the fast path; the
// complement in every vector width the processor has; and the working
// buffer that receives an image aligned as its destination is.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

// Received byte 0 lands in the same place within 64 bytes as the output
// byte it is delivered to, for every placement of the destination, and the
// whole transfer fits behind it.
TEST(ReceiveBuffer, ReceivesMutuallyAlignedWithTheDestination) {
  Bytes destinations(64 + 64);
  for (std::size_t shift : {0u, 2u, 4u}) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
      const std::uint8_t* dst = destinations.data() + offset;
      for (std::size_t transfer : {1u, 512u, 61952u}) {
        kav::ReceiveBuffer buffer(transfer, dst, shift);
        ASSERT_NE(buffer.Received(), nullptr);
        const auto received = reinterpret_cast<std::uintptr_t>(buffer.Received());
        const auto target = reinterpret_cast<std::uintptr_t>(dst + shift);
        EXPECT_EQ(received % kav::kDeliveryAlignment, target % kav::kDeliveryAlignment)
            << "shift " << shift << " offset " << offset;
        // Every byte of the transfer is the buffer's (the sanitizer build
        // sees a write past its end).
        std::fill_n(buffer.Received(), transfer, 0xA5);
        EXPECT_EQ(buffer.Received()[transfer - 1], 0xA5);
      }
    }
  }
}

// Delivery as a capture makes it: received into the working buffer, then
// delivered, for every placement of the destination within 64 bytes.
TEST(ReceiveBuffer, DeliveryFromItMatchesTheRule) {
  std::mt19937 random(5);
  for (std::size_t shift : {0u, 2u, 4u}) {
    for (bool invert : {false, true}) {
      for (std::size_t offset = 0; offset < 64; ++offset) {
        const std::size_t length = 4099 + offset;
        Bytes dst(offset + length + 64, 0x5C);
        kav::ReceiveBuffer buffer(length + shift + 1, dst.data() + offset, shift);
        Bytes received(length + shift + 1);
        for (auto& b : received) b = static_cast<std::uint8_t>(random());
        std::copy(received.begin(), received.end(), buffer.Received());
        kav::DeliverImage(dst.data() + offset, buffer.Received(), length, shift, invert);
        ASSERT_EQ(Bytes(dst.begin() + static_cast<long>(offset), dst.begin() + static_cast<long>(offset + length)),
                  Reference(received, length, shift, invert))
            << "shift " << shift << " invert " << invert << " offset " << offset;
        for (std::size_t g = offset + length; g < dst.size(); ++g) ASSERT_EQ(dst[g], 0x5C) << "past the end";
      }
    }
  }
}

// Every width the processor has gives the same bytes, for every length up to
// past four of the widest vectors and every placement of source and
// destination, and writes nothing past the end.
TEST(Complement, EveryVectorWidthGivesTheSameBytes) {
  const auto forms = kav::ComplementForms();
  ASSERT_FALSE(forms.empty());
  EXPECT_STREQ(forms.back().name, "vector16");
  std::mt19937 random(3);
  Bytes src(1200 + 64);
  for (auto& b : src) b = static_cast<std::uint8_t>(random());
  for (const kav::ComplementForm& form : forms) {
    for (std::size_t n = 0; n <= 1200; n += (n < 300 ? 1 : 37)) {
      for (std::size_t from : {0u, 1u, 17u}) {
        for (std::size_t to : {0u, 5u, 63u}) {
          Bytes dst(to + n + 64, 0x3C);
          form.complement(dst.data() + to, src.data() + from, n);
          for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(dst[to + i], static_cast<std::uint8_t>(~src[from + i]))
                << form.name << " n " << n << " from " << from << " to " << to << " at " << i;
          }
          for (std::size_t g = 0; g < to; ++g) ASSERT_EQ(dst[g], 0x3C) << form.name << " before the start";
          for (std::size_t g = to + n; g < dst.size(); ++g) ASSERT_EQ(dst[g], 0x3C) << form.name << " past the end";
        }
      }
    }
  }
}

}  // namespace
