// Captures through the real library over the emulator, as an application
// makes them.
//
// BM_PacedCapture: with the emulator's USB 2.0 pacing on (40 MB/s), the
// image read in pieces of 61440 bytes (mode 0) or in one read (0x1020), at
// 640 x 480 and 2048 x 2048, in the PL mode (the transfer is the image
// rounded up to 512 bytes). MBps is image bytes per second of the whole
// call (command, acknowledge and image), in millions.
//
// BM_FirstCaptureOfAProcess: a process's first capture against its second,
// without pacing, each round in a freshly started process (the partner),
// after this process has made one capture of the size, as any earlier
// process of the machine would have. first_vs_later is the median of the
// first captures over the median of the second ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "kav4600u.h"
#include "partner.h"

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_PacedCapture(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto mode = static_cast<std::uint16_t>(state.range(2));
  kavbench::EmulatedDevice device({.deviceType = 6, .transferMode = mode, .width = width, .height = height,
                                   .pacing = true});
  const auto length = static_cast<std::int32_t>(width * height);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
  if (!device.ok() || Kavro_InitKavro46(0) != RC_SUCCESS ||
      Kavro_RecPLImageFromDevice(image.data(), length, 0) != RC_SUCCESS) {
    state.SkipWithError("the emulated device is not available");
    return;
  }
  for (auto _ : state) {
    if (Kavro_RecPLImageFromDevice(image.data(), length, 0) != RC_SUCCESS) {
      state.SkipWithError("capture failed");
      return;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(state.iterations()) * length / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PacedCapture)
    ->Args({640, 480, 0})
    ->Args({640, 480, 0x1020})
    ->Args({2048, 2048, 0})
    ->Args({2048, 2048, 0x1020})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstCaptureOfAProcess(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  kavbench::EmulatedDevice device({.deviceType = 6, .transferMode = 0, .width = width, .height = height});
  const auto length = static_cast<std::int32_t>(width * height);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
  if (!device.ok() || Kavro_RecPLImageFromDevice(image.data(), length, 0) != RC_SUCCESS) {
    state.SkipWithError("the emulated device is not available");
    return;
  }
  std::vector<double> first, later;
  for (auto _ : state) {
    kavbench::Partner partner(length);
    double times[2] = {0, 0};
    for (double& t : times) {
      std::int32_t rc = RC_FAILED;
      std::uint64_t started = 0, returned = 0;
      if (!partner.ok() || !partner.StartCapture() || !partner.AwaitCapture(rc, returned, &started)) {
        state.SkipWithError(("no answer to a capture: " + partner.Fate()).c_str());
        return;
      }
      if (rc != RC_SUCCESS) {
        state.SkipWithError((std::string("a capture of the partner gave ") + Kav4600u_ResultName(rc)).c_str());
        return;
      }
      t = static_cast<double>(returned - started) / 1e6;
    }
    first.push_back(times[0]);
    later.push_back(times[1]);
  }
  state.counters["first_ms"] = Median(first);
  state.counters["later_ms"] = Median(later);
  state.counters["first_vs_later"] = Median(first) / Median(later);
}
BENCHMARK(BM_FirstCaptureOfAProcess)
    ->Args({640, 480})
    ->Args({2048, 2048})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace
