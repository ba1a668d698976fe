// The forms of the frame sum on the largest frame there can be: a payload of
// the largest transport count less the four bytes of markers and sum, plus
// its two markers, 2 GiB less 3 bytes in all. The frame is 64 KiB of random
// bytes mapped over and over into one range of addresses, so that it costs
// 64 KiB of memory rather than 2 GiB (and no 2 GiB of page faults), and its
// sum is known from the 64 KiB's.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>

#include "protocol/checksum.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAV_TEST_SANITIZED 1
#endif
#endif

namespace {

constexpr std::size_t kLargest = static_cast<std::size_t>(INT32_MAX) - 4 + 2;
// 32768 mappings cover 2 GiB, well inside the usual limit of 65530 per process.
constexpr std::size_t kPeriod = std::size_t{1} << 16;

class RepeatedRange {
 public:
  // `period` bytes, repeated to cover at least `size`; data() is null when
  // the mappings could not be made.
  RepeatedRange(std::size_t size, std::size_t period) : mapped_((size + period - 1) / period * period) {
    fd_ = memfd_create("kav_largest_frame", MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(period)) != 0) return;
    void* reserved = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return;
    reserved_ = static_cast<std::uint8_t*>(reserved);
    // Populated at once: pages faulted in one at a time during the sums
    // made them several times slower.
    constexpr int kFlags = MAP_SHARED | MAP_FIXED | MAP_POPULATE;
    for (std::size_t at = 0; at < mapped_; at += period) {
      if (mmap(reserved_ + at, period, PROT_READ | PROT_WRITE, kFlags, fd_, 0) == MAP_FAILED) return;
    }
    base_ = reserved_;
  }
  ~RepeatedRange() {
    if (reserved_ != nullptr) munmap(reserved_, mapped_);
    if (fd_ >= 0) close(fd_);
  }
  RepeatedRange(const RepeatedRange&) = delete;
  RepeatedRange& operator=(const RepeatedRange&) = delete;

  std::uint8_t* data() const { return base_; }

 private:
  std::size_t mapped_;
  int fd_ = -1;
  std::uint8_t* reserved_ = nullptr;
  std::uint8_t* base_ = nullptr;
};

TEST(FrameByteSumForms, AgreeOnTheLargestFrame) {
#ifdef KAV_TEST_SANITIZED
  GTEST_SKIP() << "instrumented passes over 2 GiB take minutes; the release build runs this";
#endif
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no 2 GiB range of addresses to spare";
  const RepeatedRange frame(kLargest, kPeriod);
  if (frame.data() == nullptr) GTEST_SKIP() << "the frame could not be mapped";

  std::mt19937_64 random(17);
  for (std::size_t i = 0; i < kPeriod; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(frame.data() + i, &word, 8);
  }
  // The expected sum from the period's: whole periods, then the rest.
  std::uint64_t periodSum = 0;
  for (std::size_t i = 0; i < kPeriod; ++i) periodSum += frame.data()[i];
  std::uint64_t want = periodSum * (kLargest / kPeriod);
  for (std::size_t i = 0; i < kLargest % kPeriod; ++i) want += frame.data()[i];
  ASSERT_EQ(frame.data()[kPeriod + 5], frame.data()[5]);  // the mappings repeat

  for (const kav::ByteSumForm& form : kav::ByteSum16Forms()) {
    EXPECT_EQ(static_cast<std::uint16_t>(want), form.sum(frame.data(), kLargest)) << form.name;
  }
}

}  // namespace
