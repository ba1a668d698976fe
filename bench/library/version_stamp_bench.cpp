// Kavro_GetModelVersion through the real library, with the device emulator
// as its transport, against the same read without the stamp: the record
// asked for as the extra block, which moves the same command, acknowledge and
// 130-byte frame and stamps nothing. Both run in each iteration, each first
// every other time, so both see the same machine; vs_unstamped is stamped
// time over unstamped time, after the process's first stamped read.
//
// The system calls of each form per call come from a counter of this
// thread's system calls, over two runs of different length (1000 and 3000
// calls); syscalls_of_stamp is the difference between the two forms, what
// the stamp itself costs in system calls. The counter needs perf events on
// the tracepoint raw_syscalls:sys_enter; without them the counts are left
// out and the benchmark says so.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "emulated_device.h"
#include "kav4600u.h"
#include "syscall_counter.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ModelVersionRead(benchmark::State& state) {
  kavbench::EmulatedDevice device({});
  std::uint8_t info[KAV_MODEL_INFO_SIZE];
  std::uint8_t extra[KAV_MODEL_INFO_SIZE];
  auto stamped = [&] { return Kavro_GetModelVersion(info, nullptr, 0); };
  auto unstamped = [&] { return Kavro_GetModelVersion(nullptr, extra, KAV_MODEL_INFO_SIZE); };
  if (!device.ok() || stamped() != RC_SUCCESS || unstamped() != RC_SUCCESS) {
    state.SkipWithError("the emulated device is not available");
    return;
  }
  if (std::memcmp(info + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET, "0200", 4) != 0) {
    state.SkipWithError("the record was not stamped 0200");
    return;
  }

  std::chrono::duration<double> stampedTime{0}, unstampedTime{0};
  auto timed = [](auto& read, std::chrono::duration<double>& total) {
    const auto t0 = Clock::now();
    const std::int32_t rc = read();
    const std::chrono::duration<double> t = Clock::now() - t0;
    total += t;
    return rc == RC_SUCCESS ? t.count() : -1.0;
  };
  // Each goes first every other iteration, so that neither always finds the
  // caches and the emulator as the other left them.
  bool stampedFirst = false;
  for (auto _ : state) {
    double t = 0;
    bool good = true;
    if (stampedFirst) {
      t = timed(stamped, stampedTime);
      good = timed(unstamped, unstampedTime) >= 0;
    } else {
      good = timed(unstamped, unstampedTime) >= 0;
      t = timed(stamped, stampedTime);
    }
    stampedFirst = !stampedFirst;
    if (!good || t < 0) {
      state.SkipWithError("a read failed");
      return;
    }
    state.SetIterationTime(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stamped_us"] = stampedTime.count() / n * 1e6;
  state.counters["unstamped_us"] = unstampedTime.count() / n * 1e6;
  state.counters["vs_unstamped"] = stampedTime / unstampedTime;

  const kavbench::SyscallCounter syscalls;
  if (syscalls.Available()) {
    const double withStamp = syscalls.PerCall(stamped);
    const double without = syscalls.PerCall(unstamped);
    state.counters["syscalls_stamped"] = withStamp;
    state.counters["syscalls_unstamped"] = without;
    state.counters["syscalls_of_stamp"] = withStamp - without;
  } else {
    state.SetLabel("no system-call counter on this machine");
  }
}
BENCHMARK(BM_ModelVersionRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
