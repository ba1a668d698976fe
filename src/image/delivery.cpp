#include "image/delivery.h"

#include <algorithm>
#include <cstring>
#include <new>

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

using BulkFn = std::size_t (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// Bytes one at a time up to a 64-byte boundary of the destination, so that
// every vector of the bulk stores a whole line, and loads one too when the
// source was received mutually aligned; then the bulk in the given width and
// in sixteen bytes; then the last bytes one at a time.
template <BulkFn Bulk>
void CopyComplementedWith(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = std::min(n, (kDeliveryAlignment - reinterpret_cast<std::uintptr_t>(dst) % kDeliveryAlignment) %
                                  kDeliveryAlignment);
  for (std::size_t k = 0; k < i; ++k) dst[k] = static_cast<std::uint8_t>(~src[k]);
  if constexpr (Bulk != nullptr) i += Bulk(dst + i, src + i, n - i);
  i += ComplementBulk<Lanes16>(dst + i, src + i, n - i);
  for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
}

#if defined(__x86_64__) || defined(__i386__)
// Eight 64-bit elements, not sixty-four bytes: the complement is the same
// for any element type, and byte elements in a 64-byte vector need AVX-512BW
// as well; under AVX-512F alone GCC splits them into halves through the
// stack, which makes this form slower than the 32-byte one.
typedef std::uint64_t Lanes64 __attribute__((vector_size(64)));

// memcpy itself moves 32 or 64 bytes at a time where the processor can; with
// narrower vectors the complement would trail it on data in cache. So the
// widest the processor has is chosen at run time.
__attribute__((target("avx512f"))) std::size_t ComplementBulkAvx512(std::uint8_t* dst, const std::uint8_t* src,
                                                                   std::size_t n) {
  return ComplementBulk<Lanes64>(dst, src, n);
}

__attribute__((target("avx2"))) std::size_t ComplementBulkAvx2(std::uint8_t* dst, const std::uint8_t* src,
                                                               std::size_t n) {
  return ComplementBulk<Lanes32>(dst, src, n);
}
#endif

std::vector<ComplementForm> AvailableForms() {
  std::vector<ComplementForm> forms;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) forms.push_back({"avx512", &CopyComplementedWith<&ComplementBulkAvx512>});
  if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", &CopyComplementedWith<&ComplementBulkAvx2>});
#endif
  forms.push_back({"vector16", &CopyComplementedWith<nullptr>});
  return forms;
}

void CopyComplemented(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  static const ComplementFn widest = AvailableForms().front().complement;
  widest(dst, src, n);
}

}  // namespace

std::vector<ComplementForm> ComplementForms() { return AvailableForms(); }

ReceiveBuffer::ReceiveBuffer(std::size_t transferSize, const std::uint8_t* dst, std::size_t shift)
    : block_(new (std::nothrow) std::uint8_t[transferSize + kDeliveryAlignment - 1]) {
  if (!block_) return;
  // Received byte 0 goes to output byte `shift` (when the image is that
  // long; otherwise nothing is copied and any offset does).
  const std::uintptr_t target = reinterpret_cast<std::uintptr_t>(dst) + shift;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block_.get());
  received_ = block_.get() + (target - start) % kDeliveryAlignment;
}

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
