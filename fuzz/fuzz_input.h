// The fuzz input as the device's side of the conversation: every reply,
// count, status and choice of the harness is taken from it in order. Once
// it is used up every take yields zeros, which a device answers as silence.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavfuzz {

class FuzzInput {
 public:
  void Reset(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }
  bool Empty() const { return at_ >= size_; }

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return std::uint32_t{U16()} | std::uint32_t{U16()} << 16; }
  // A number from lo to hi, both included, taken from as few bytes as the
  // range needs.
  std::uint32_t Range(std::uint32_t lo, std::uint32_t hi) {
    const std::uint32_t span = hi - lo;
    std::uint32_t value = span <= 0xFF ? Byte() : span <= 0xFFFF ? U16() : U32();
    return span == 0xFFFFFFFF ? value : lo + value % (span + 1);
  }
  // Fills n bytes: as many as the input has, zeros after them.
  void Fill(void* dst, std::size_t n) {
    const std::size_t taken = std::min(n, size_ - std::min(at_, size_));
    if (taken > 0) std::memcpy(dst, data_ + at_, taken);
    std::memset(static_cast<std::uint8_t*>(dst) + taken, 0, n - taken);
    at_ += taken;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

// The one input of the run, read by the transport, the platform and the
// harness alike.
FuzzInput& Input();

}  // namespace kavfuzz
