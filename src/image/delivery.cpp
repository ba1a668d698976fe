#include "image/delivery.h"

#include <algorithm>
#include <cstring>

namespace kav {
namespace {

// Sixteen or thirty-two bytes handled as one value. Sixteen bytes are one
// SSE2 register on x86-64; on a target without vector registers (32-bit x86
// without SSE) the compiler splits the operations into word-sized ones, so
// the code stays portable. Values of these types never cross a function
// boundary, whose ABI would then differ between those targets.
typedef std::uint8_t Lanes16 __attribute__((vector_size(16)));
typedef std::uint8_t Lanes32 __attribute__((vector_size(32)));

// The complement is the one transformation that memcpy cannot do for us. A
// byte loop runs at a fraction of memory speed unless the compiler
// vectorises it, which -O2 does not do for a loop of unknown length; so the
// bulk goes four vectors at a time. The copies in and out through memcpy
// compile to unaligned vector moves and keep the access free of alignment
// and aliasing assumptions. Returns how many bytes it did.
template <class Lanes>
__attribute__((always_inline)) inline std::size_t ComplementBulk(std::uint8_t* dst, const std::uint8_t* src,
                                                                 std::size_t n) {
  constexpr std::size_t kLane = sizeof(Lanes);
  std::size_t i = 0;
  for (; n - i >= 4 * kLane; i += 4 * kLane) {
    Lanes a, b, c, d;
    std::memcpy(&a, src + i, kLane);
    std::memcpy(&b, src + i + kLane, kLane);
    std::memcpy(&c, src + i + 2 * kLane, kLane);
    std::memcpy(&d, src + i + 3 * kLane, kLane);
    a = ~a;
    b = ~b;
    c = ~c;
    d = ~d;
    std::memcpy(dst + i, &a, kLane);
    std::memcpy(dst + i + kLane, &b, kLane);
    std::memcpy(dst + i + 2 * kLane, &c, kLane);
    std::memcpy(dst + i + 3 * kLane, &d, kLane);
  }
  return i;
}

#if defined(__x86_64__) || defined(__i386__)
// memcpy itself moves 32 bytes at a time where the processor can; with
// sixteen the complement would trail it by up to half on data in cache.
__attribute__((target("avx2"))) std::size_t ComplementBulkAvx2(std::uint8_t* dst, const std::uint8_t* src,
                                                               std::size_t n) {
  return ComplementBulk<Lanes32>(dst, src, n);
}

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

void CopyComplemented(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HaveAvx2()) i = ComplementBulkAvx2(dst, src, n);
#endif
  i += ComplementBulk<Lanes16>(dst + i, src + i, n - i);
  for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
}

}  // namespace

void DeliverImage(std::uint8_t* dst, const std::uint8_t* received, std::size_t length, std::size_t shift,
                  bool invert) {
  const std::size_t lead = std::min(shift, length);
  const std::uint8_t fill = invert ? static_cast<std::uint8_t>(~received[shift]) : received[shift];
  std::memset(dst, fill, lead);
  const std::size_t rest = length - lead;
  if (invert) {
    CopyComplemented(dst + lead, received, rest);
  } else {
    std::memcpy(dst + lead, received, rest);
  }
}

}  // namespace kav
