// Buffers that end where a page that may not be touched begins, so that a
// write or read of a single byte past the end faults at once, in every
// build: with the sanitizers, and in the plain replay of the corpus.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kavfuzz {

class GuardedBuffer {
 public:
  // `size` bytes, filled with `fill`; size 0 gives a pointer to the guard
  // page itself, which the library must then not touch.
  GuardedBuffer(std::size_t size, std::uint8_t fill) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t usable = (size + page - 1) / page * page;
    mapped_ = usable + page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(base);
    if (mprotect(base_ + usable, page, PROT_NONE) != 0) std::abort();
    data_ = base_ + usable - size;
    std::memset(data_, fill, size);
  }
  ~GuardedBuffer() { munmap(base_, mapped_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  // Whether every byte still holds `fill`.
  bool Holds(std::uint8_t fill) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (data_[i] != fill) return false;
    return true;
  }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace kavfuzz
