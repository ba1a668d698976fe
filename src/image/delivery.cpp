#include "image/delivery.h"

#include <algorithm>
#include <cstring>

namespace kav {
namespace {

// Sixteen bytes handled as one value: one SSE2 register on x86-64. On a
// target without vector registers (32-bit x86 without SSE) the compiler
// splits the operations into word-sized ones, so the code stays portable.
// Values of this type never cross a function boundary, whose ABI would then
// differ between those targets.
typedef std::uint8_t Lanes __attribute__((vector_size(16)));
constexpr std::size_t kLane = sizeof(Lanes);

// The complement is the one transformation that memcpy cannot do for us. A
// byte loop runs at a fraction of memory speed unless the compiler
// vectorises it, which -O2 does not do for a loop of unknown length; so the
// bulk goes four vectors at a time, the rest byte by byte. The copies in
// and out through memcpy compile to unaligned vector moves and keep the
// access free of alignment and aliasing assumptions.
void CopyComplemented(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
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
