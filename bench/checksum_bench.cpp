// The frame sum against memcpy of the same bytes, at the largest piece of an
// image read (61440 bytes) and at 1 MiB. BM_FrameSumVsMemcpy times runs of
// the two within each iteration, each first every other time, so that both
// see the same cache and machine state; its counter speed_vs_memcpy is memcpy time / sum time (the
// sum's speed as a multiple of memcpy's). The forms by themselves, and a
// plain byte loop, show what each vector width buys.
#include <benchmark/benchmark.h>

#include <chrono>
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

// One form by its accessor; skipped where the target or processor lacks it.
template <kav::ByteSumFn (*Form)()>
void FormSum(benchmark::State& state) {
  const kav::ByteSumFn sum = Form();
  if (sum == nullptr) {
    state.SkipWithError("not available here");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto bytes = Bytes(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    std::uint16_t s = sum(bytes.data(), n);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
void ByteSum16Sse2(benchmark::State& state) { FormSum<kav::ByteSum16Sse2Form>(state); }
void ByteSum16Avx2(benchmark::State& state) { FormSum<kav::ByteSum16Avx2Form>(state); }

void BM_FrameSumVsMemcpy(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto src = Bytes(n);
  const auto frame = Bytes(n);
  std::vector<std::uint8_t> dst(n);
  std::chrono::duration<double> memcpyTime{0}, sumTime{0};
  // Each in a run of kRun calls, so that the time is that of the steady
  // state, and each run first every other iteration, so that neither always
  // finds the caches as the other left them.
  constexpr int kRun = 8;
  auto copy = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRun; ++i) {
      std::memcpy(dst.data(), src.data(), n);
      benchmark::ClobberMemory();
    }
    memcpyTime += (Clock::now() - t0) / kRun;
  };
  auto sum = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRun; ++i) {
      benchmark::DoNotOptimize(frame.data());
      std::uint16_t s = kav::ByteSum16(frame.data(), n);
      benchmark::DoNotOptimize(s);
    }
    const std::chrono::duration<double> t = (Clock::now() - t0) / kRun;
    sumTime += t;
    return t.count();
  };
  bool sumFirst = false;
  for (auto _ : state) {
    double t = 0;
    if (sumFirst) {
      t = sum();
      copy();
    } else {
      copy();
      t = sum();
    }
    sumFirst = !sumFirst;
    state.SetIterationTime(t * kRun);
  }
  state.counters["speed_vs_memcpy"] = memcpyTime / sumTime;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRun * state.range(0));
}

BENCHMARK(Memcpy)->Arg(61440)->Arg(1 << 20);
BENCHMARK(ByteSum16)->Arg(61440)->Arg(1 << 20);
BENCHMARK(ByteSum16Avx2)->Arg(61440)->Arg(1 << 20);
BENCHMARK(ByteSum16Sse2)->Arg(61440)->Arg(1 << 20);
BENCHMARK(ByteSum16Portable)->Arg(61440)->Arg(1 << 20);
BENCHMARK(PlainByteLoop)->Arg(61440)->Arg(1 << 20);
BENCHMARK(BM_FrameSumVsMemcpy)->Arg(61440)->Arg(1 << 20)->UseManualTime();

}  // namespace
