// Moving a received image into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kav {

// The largest shift any device type asks for.
inline constexpr std::size_t kMaxImageShift = 4;

// The widest vector of the processors we run on, and a cache line.
inline constexpr std::size_t kDeliveryAlignment = 64;

// The working buffer of one capture, with room for the transfer and
// kDeliveryAlignment - 1 bytes more. The image is received at an offset
// within it chosen so that received byte j lies within its 64 bytes as the
// destination byte it is delivered to (output byte shift + j) does: delivery
// then copies between mutually aligned buffers: a shift of 2 or 4 between
// them alone makes the copy cost about 1.4 times an aligned one. Never
// zeroed: every byte used is read from the device first.
class ReceiveBuffer {
 public:
  // Without memory, Received() is null.
  ReceiveBuffer(std::size_t transferSize, const std::uint8_t* dst, std::size_t shift);
  std::uint8_t* Received() const { return received_; }
  void Release() {
    block_.reset();
    received_ = nullptr;
  }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint8_t* received_ = nullptr;
};

// Writes exactly `length` bytes to dst in one pass over the image: output
// byte shift + j is received byte j, and the first `shift` output bytes,
// which that layout leaves without a byte of their own, repeat received
// byte `shift`. With `invert` each byte written is complemented. `received`
// must hold at least max(length, shift + 1) bytes; dst and received must not
// overlap.
void DeliverImage(std::uint8_t* dst, const std::uint8_t* received, std::size_t length, std::size_t shift,
                  bool invert);

// The complement (dst[i] = ~src[i] for n bytes) in each vector width this
// processor has, widest first; DeliverImage uses the first. For the tests
// that hold every width to the same bytes.
using ComplementFn = void (*)(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);
struct ComplementForm {
  const char* name;
  ComplementFn complement;
};
std::vector<ComplementForm> ComplementForms();

}  // namespace kav
