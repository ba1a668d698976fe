#include "protocol/checksum.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kav {
namespace {

// Every frame is summed once as a whole, up to the size of an image piece,
// so the sum has to keep pace with the copy next to it. GCC does not
// vectorise a plain byte loop at -O2; the forms below are fast without it.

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

#if defined(__x86_64__) || defined(__i386__)

// The same with 32-byte registers, for processors that have AVX2: twice the
// bytes per instruction, so that the sum of an image piece runs ahead of a
// copy of it rather than behind.
__attribute__((target("avx2"))) std::uint16_t ByteSum16Avx2(const std::uint8_t* p, std::size_t count) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i a = zero, b = zero, c = zero, d = zero;
  for (; count >= 128; count -= 128, p += 128) {
    a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
    b = _mm256_add_epi64(b, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), zero));
    c = _mm256_add_epi64(c, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), zero));
    d = _mm256_add_epi64(d, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), zero));
  }
  for (; count >= 32; count -= 32, p += 32) {
    a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
  }
  const __m256i total = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
  std::uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), total);
  return FinishWithTail(lanes[0] + lanes[1] + lanes[2] + lanes[3], p, count);
}

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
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

ByteSumFn ByteSum16Sse2Form() {
#if defined(__SSE2__)
  return &ByteSum16Sse2;
#else
  return nullptr;
#endif
}

ByteSumFn ByteSum16Avx2Form() {
#if defined(__x86_64__) || defined(__i386__)
  return HaveAvx2() ? &ByteSum16Avx2 : nullptr;
#else
  return nullptr;
#endif
}

std::vector<ByteSumForm> ByteSum16Forms() {
  std::vector<ByteSumForm> forms{{"portable", &ByteSum16Portable}};
  if (const ByteSumFn sse2 = ByteSum16Sse2Form()) forms.push_back({"sse2", sse2});
  if (const ByteSumFn avx2 = ByteSum16Avx2Form()) forms.push_back({"avx2", avx2});
  return forms;
}

std::uint16_t ByteSum16(const std::uint8_t* bytes, std::size_t count) {
  static const ByteSumFn chosen = [] {
    if (const ByteSumFn avx2 = ByteSum16Avx2Form()) return avx2;
    if (const ByteSumFn sse2 = ByteSum16Sse2Form()) return sse2;
    return &ByteSum16Portable;
  }();
  return chosen(bytes, count);
}

}  // namespace kav
