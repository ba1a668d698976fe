// Capture hand-off between two processes over the emulator: this process
// reads an image while a partner process's capture waits for the image flag,
// holding the device lock; the figure is the time from the moment this
// process's capture returned (its flag cleared) to the moment the partner's
// capture returned. The partner's own capture (command, acknowledge, one
// read of 1 KB) is part of it, so it is an upper bound of the wake-up itself.
//
// Each round: image reads are held in the emulator; a thread of this process
// starts a capture (its read waits, the flag stays set); once the partner is
// seen waiting (it holds the device lock), a random pause of 0 to 2 ms puts
// the release at a random point of the partner's wait; then the reads go on.
// Next to each round, one nanosleep of 1 ms is timed in this process, the
// pause a waiter that sleeps between looks at the flag pays at least.
// Counters are medians and 99th percentiles in microseconds.
//
// Our reader runs at a real-time priority where the system allows it
// (reader_realtime is 1 then), so that the partner's wake-up cannot preempt
// it between clearing its flag and reading the clock, which would make the
// hand-off look shorter than it is; the partner and everything else run as
// usual, on any processor. early_rounds counts rounds where the partner's
// return was seen before ours all the same; they enter the figures as they
// are (negative).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulated_device.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "partner.h"

namespace {

constexpr std::int32_t kImage = 1024;  // the card of 64 x 16
constexpr std::uint64_t kLimitNs = 5'000'000'000;

void SleepNs(std::uint64_t ns) {
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Polls until done() or the limit; false on the limit.
template <class Done>
bool PollUntil(Done&& done) {
  const std::uint64_t giveUp = kavbench::MonotonicNanoseconds() + kLimitNs;
  while (!done()) {
    if (kavbench::MonotonicNanoseconds() > giveUp) return false;
    SleepNs(50'000);
  }
  return true;
}

std::uint32_t ImagesStarted() {
  KavEmuStats stats{};
  KavEmu_GetStats(&stats);
  return stats.imagesStarted;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
  return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// The calling thread at the lowest real-time priority; false where the
// system does not allow it.
bool RealTime() {
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
}

void BM_CaptureHandOff(benchmark::State& state) {
  kavbench::EmulatedDevice device({.deviceType = 6, .transferMode = 0x1020, .width = 64, .height = 16});
  kavbench::Partner partner(kImage);
  auto* deviceLock = static_cast<pthread_mutex_t*>(Kavro_GetMutexHandle());
  std::vector<std::uint8_t> image(kImage);
  if (!device.ok() || !partner.ok() || deviceLock == nullptr ||
      Kavro_RecPLImageFromDevice(image.data(), kImage, 0) != RC_SUCCESS) {
    state.SkipWithError("the emulated device or the partner is not available");
    return;
  }
  // Free: taken and let go at once. Held: by the partner, waiting for the flag.
  auto deviceLockFree = [&] {
    if (pthread_mutex_trylock(deviceLock) != 0) return false;
    pthread_mutex_unlock(deviceLock);
    return true;
  };
  auto deviceLockHeld = [&] {
    if (pthread_mutex_trylock(deviceLock) == 0) {
      pthread_mutex_unlock(deviceLock);
      return false;
    }
    return true;
  };

  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint64_t> phase(0, 2'000'000);
  std::vector<double> handOff, sleeps;
  int earlyRounds = 0;
  bool realTime = true;
  for (auto _ : state) {
    const std::uint32_t started = ImagesStarted();
    KavEmu_BlockImages(1);
    std::int32_t ours = RC_FAILED;
    std::uint64_t oursReturned = 0;
    std::thread reader([&] {
      if (!RealTime()) realTime = false;
      ours = Kavro_RecPLImageFromDevice(image.data(), kImage, 0);
      oursReturned = kavbench::MonotonicNanoseconds();
    });
    // Our command is in and our flag set once the device lock is free again.
    const bool readerWaits = PollUntil([&] { return ImagesStarted() != started; }) && PollUntil(deviceLockFree);
    const bool partnerWaits = readerWaits && partner.StartCapture() && PollUntil(deviceLockHeld);
    if (partnerWaits) SleepNs(phase(random));
    KavEmu_BlockImages(0);
    reader.join();
    std::int32_t theirs = RC_FAILED;
    std::uint64_t theirsReturned = 0;
    const bool answered = readerWaits && partner.AwaitCapture(theirs, theirsReturned);
    if (!partnerWaits || !answered || ours != RC_SUCCESS || theirs != RC_SUCCESS) {
      const std::string why = !readerWaits    ? "our capture was not seen waiting for its image"
                              : !partnerWaits ? "the partner was not seen waiting for the flag"
                              : !answered     ? "no answer from the partner: " + partner.Fate()
                                              : std::string("captures gave ") + Kav4600u_ResultName(ours) + " (ours) and " +
                                                Kav4600u_ResultName(theirs) + " (the partner's)";
      state.SkipWithError(("a round of the hand-off failed: " + why).c_str());
      return;
    }
    const auto gap = static_cast<std::int64_t>(theirsReturned - oursReturned);
    if (gap < 0) ++earlyRounds;
    handOff.push_back(static_cast<double>(gap) / 1000.0);

    const std::uint64_t t0 = kavbench::MonotonicNanoseconds();
    SleepNs(1'000'000);
    sleeps.push_back(static_cast<double>(kavbench::MonotonicNanoseconds() - t0) / 1000.0);
  }
  state.counters["handoff_p50_us"] = Percentile(handOff, 0.50);
  state.counters["handoff_p99_us"] = Percentile(handOff, 0.99);
  state.counters["sleep1ms_p50_us"] = Percentile(sleeps, 0.50);
  state.counters["sleep1ms_p99_us"] = Percentile(sleeps, 0.99);
  state.counters["p99_vs_sleep"] = Percentile(handOff, 0.99) / Percentile(sleeps, 0.99);
  state.counters["early_rounds"] = earlyRounds;
  state.counters["reader_realtime"] = realTime ? 1 : 0;
}
BENCHMARK(BM_CaptureHandOff)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
