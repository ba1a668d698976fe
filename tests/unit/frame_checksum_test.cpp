// The 16-bit byte sum of data frames, in each of its forms, against a plain
// byte loop: every size around the vector widths, every start offset within
// a vector, and totals that carry far past sixteen bits; and the vector forms
// against each other on random frames of every length up to a few thousand
// bytes (and on the largest frame there can be: posix/checksum_largest_test).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/checksum.h"

namespace {

std::uint16_t Reference(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = (sum + p[i]) & 0xFFFF;
  return static_cast<std::uint16_t>(sum);
}

using SumFn = std::uint16_t (*)(const std::uint8_t*, std::size_t);

SumFn Chosen() { return &kav::ByteSum16; }
SumFn Portable() { return &kav::ByteSum16Portable; }

// A form, or null where the target or the processor lacks it.
struct Form {
  const char* name;
  SumFn (*form)();
};

class FrameByteSum : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    sum_ = GetParam().form();
    if (sum_ == nullptr) GTEST_SKIP() << GetParam().name << " is not available here";
  }
  std::uint16_t Sum(const std::uint8_t* p, std::size_t n) const { return sum_(p, n); }

 private:
  SumFn sum_ = nullptr;
};

TEST_P(FrameByteSum, MatchesAByteLoopForEverySmallSizeAndStart) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(100 + 64);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t size = 0; size <= 100; ++size) {
      ASSERT_EQ(Reference(bytes.data() + start, size), Sum(bytes.data() + start, size))
          << "start " << start << " size " << size;
    }
  }
}

TEST_P(FrameByteSum, DropsCarriesOfLongRunsOfOnes) {
  // 0xFF bytes make the widest partial sums; sizes straddle the 8-, 16- and
  // 64-byte steps and the fold every 128 words of the portable form.
  for (std::size_t size : {7u, 257u, 301u, 1023u, 1024u, 1025u, 61440u, 65537u, 1048576u + 3}) {
    std::vector<std::uint8_t> bytes(size + 1, 0xFF);
    EXPECT_EQ(Reference(bytes.data() + 1, size), Sum(bytes.data() + 1, size)) << size;
  }
}

TEST_P(FrameByteSum, MatchesAByteLoopOnLargeRandomBuffers) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> bytes(1 << 20);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t start : {0u, 1u, 3u, 15u}) {
    const std::size_t size = bytes.size() - start - (start * 7) % 13;
    EXPECT_EQ(Reference(bytes.data() + start, size), Sum(bytes.data() + start, size));
  }
}

TEST_P(FrameByteSum, WorkedFrameSums) {
  // Markers and payload of the worked frames.
  const std::vector<std::uint8_t> small = {0x55, 0xAA, 0x01, 0x02, 0x03};
  EXPECT_EQ(0x0105, Sum(small.data(), small.size()));
  std::vector<std::uint8_t> zeros(13, 0);
  zeros[0] = 0x55;
  zeros[1] = 0xAA;
  EXPECT_EQ(0x00FF, Sum(zeros.data(), zeros.size()));
  std::vector<std::uint8_t> ones(302, 0xFF);
  ones[0] = 0xAA;
  ones[1] = 0x55;
  EXPECT_EQ(0x2BD3, Sum(ones.data(), ones.size()));
}

INSTANTIATE_TEST_SUITE_P(Forms, FrameByteSum,
                         ::testing::Values(Form{"Chosen", &Chosen}, Form{"Portable", &Portable},
                                           Form{"Sse2", &kav::ByteSum16Sse2Form},
                                           Form{"Avx2", &kav::ByteSum16Avx2Form}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameByteSumForms, AgreeOnRandomFramesOfEveryLength) {
  constexpr std::size_t kLongest = 4096;
  std::mt19937 random(13);
  std::vector<std::uint8_t> bytes(kLongest + 64);
  const auto forms = kav::ByteSum16Forms();
  for (std::size_t length = 0; length <= kLongest; ++length) {
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::size_t start = random() % 64;
    const std::uint8_t* frame = bytes.data() + start;
    const std::uint16_t want = Reference(frame, length);
    for (const kav::ByteSumForm& form : forms) {
      ASSERT_EQ(want, form.sum(frame, length)) << form.name << ", length " << length << ", start " << start;
    }
  }
}

}  // namespace
