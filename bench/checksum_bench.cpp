// The frame sum against memcpy of the same bytes, at the largest piece of an
// image read (61440 bytes) and at 1 MiB. Compare bytes_per_second of
// ByteSum16 with that of Memcpy from the same run; the goal is at least half.
// The portable form and a plain byte loop show what the vector form buys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/checksum.h"

namespace {

std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

void Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto src = Bytes(n);
  std::vector<std::uint8_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

template <std::uint16_t (*Sum)(const std::uint8_t*, std::size_t)>
void SumOf(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto bytes = Bytes(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    std::uint16_t sum = Sum(bytes.data(), n);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

std::uint16_t ByteLoop(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<std::uint16_t>(sum);
}

void ByteSum16(benchmark::State& state) { SumOf<kav::ByteSum16>(state); }
void ByteSum16Portable(benchmark::State& state) { SumOf<kav::ByteSum16Portable>(state); }
void PlainByteLoop(benchmark::State& state) { SumOf<ByteLoop>(state); }

BENCHMARK(Memcpy)->Arg(61440)->Arg(1 << 20);
BENCHMARK(ByteSum16)->Arg(61440)->Arg(1 << 20);
BENCHMARK(ByteSum16Portable)->Arg(61440)->Arg(1 << 20);
BENCHMARK(PlainByteLoop)->Arg(61440)->Arg(1 << 20);

}  // namespace
