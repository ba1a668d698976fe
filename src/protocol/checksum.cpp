#include "protocol/checksum.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kav {
namespace {

// Every frame is summed once as a whole, up to the size of an image piece,
// so the sum has to keep pace with the copy next to it. GCC does not
// vectorise a plain byte loop at -O2; both forms below are fast without it.

std::uint16_t FinishWithTail(std::uint64_t sum, const std::uint8_t* p, std::size_t count) {
  for (; count > 0; --count) sum += *p++;
  return static_cast<std::uint16_t>(sum);
}

#if defined(__SSE2__)

// psadbw against zero adds eight bytes into each 64-bit half of a register,
// so the running sums cannot overflow for any frame a 32-bit count allows.
std::uint16_t ByteSum16Sse2(const std::uint8_t* p, std::size_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero, c = zero, d = zero;
  for (; count >= 64; count -= 64, p += 64) {
    a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
    b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero));
    c = _mm_add_epi64(c, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), zero));
    d = _mm_add_epi64(d, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), zero));
  }
  for (; count >= 16; count -= 16, p += 16) {
    a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
  }
  const __m128i total = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), total);
  return FinishWithTail(halves[0] + halves[1], p, count);
}

#endif

}  // namespace

// Eight bytes at a time in a 64-bit word: the bytes at even and at odd
// positions are added into four 16-bit lanes. Each step adds at most 2 * 255
// to a lane, so 128 steps fit before the lanes are folded.
std::uint16_t ByteSum16Portable(const std::uint8_t* p, std::size_t count) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  constexpr std::size_t kStepsPerFold = 128;
  std::uint64_t total = 0;
  while (count >= 8) {
    std::uint64_t lanes = 0;
    for (std::size_t steps = 0; steps < kStepsPerFold && count >= 8; ++steps, count -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  return FinishWithTail(total, p, count);
}

std::uint16_t ByteSum16(const std::uint8_t* bytes, std::size_t count) {
#if defined(__SSE2__)
  return ByteSum16Sse2(bytes, count);
#else
  return ByteSum16Portable(bytes, count);
#endif
}

}  // namespace kav
