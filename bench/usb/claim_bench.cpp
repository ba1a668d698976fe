// What a call of the USB transport pays when another process holds the
// device's interface. The transport looks whether the claim is free again
// after 0.2 ms, then after twice as long each time, up to every 2 ms; the
// figure is how long after the other process let go a waiting call ends.
//
// Each round: a partner process (a fork of this one, which the transport
// lets start afresh) makes a call that holds the claim for 30 ms (a read
// the device has nothing for, ending at its timeout); 15 ms into it this
// process makes a call the device answers at once (a twelve-byte write).
// hand-off is the time from the partner's call returning to ours returning;
// alone is the same call with nobody in the way, timed next to each round.
// Counters are medians and 99th percentiles in microseconds. A round in
// which ours ended first (on a loaded machine the partner may not have
// started its call yet) measures no hand-off: it is counted in
// uncontended_rounds and left out of the figures.
//
// Run under kavemu usb, with the USB transport's directory given as the
// first argument.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kavusb20.h"

namespace {

constexpr std::int32_t kHoldMs = 30;
constexpr std::uint64_t kOursAfterNs = 15'000'000;
const std::uint8_t kNotAPacket[12] = {};  // the device takes it and counts a bad packet

std::string g_transportDir;

std::uint64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void SleepUntil(std::uint64_t at) {
  const timespec t{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

struct Transport {
  Ex_ReadData_fn read = nullptr;
  Ex_WriteData_fn write = nullptr;
};

Transport& Usb() {
  static Transport t = [] {
    Transport usb;
    void* library = dlopen((g_transportDir + "/libKavUSB20.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) {
      usb.read = reinterpret_cast<Ex_ReadData_fn>(dlsym(library, "Ex_ReadData"));
      usb.write = reinterpret_cast<Ex_WriteData_fn>(dlsym(library, "Ex_WriteData"));
    }
    return usb;
  }();
  return t;
}

// The partner: on each byte from `orders`, a call that holds the claim;
// then the moment it returned, on `answers`.
[[noreturn]] void Partner(int orders, int answers) {
  char order = 0;
  std::uint8_t buffer[512];
  while (read(orders, &order, 1) == 1) {
    Usb().read(PIPE_IMAGE_IN, buffer, sizeof buffer, kHoldMs);
    const std::uint64_t returned = Now();
    if (write(answers, &returned, sizeof returned) != sizeof returned) break;
  }
  _exit(0);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
  return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void BM_ClaimHandOff(benchmark::State& state) {
  if (!Usb().read || !Usb().write) {
    state.SkipWithError(("no USB transport in " + g_transportDir).c_str());
    return;
  }
  int orders[2], answers[2];
  if (pipe(orders) != 0 || pipe(answers) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  // Ours first, so that the partner, forked after, has a device of its own
  // to open rather than this process's.
  Usb().write(PIPE_COMMAND_OUT, kNotAPacket, 12, 1000);
  const pid_t partner = fork();
  if (partner == 0) {
    close(orders[1]);
    close(answers[0]);
    Partner(orders[0], answers[1]);
  }
  close(orders[0]);
  close(answers[1]);
  // One round unmeasured: the partner finds and opens the device first.
  std::uint64_t warm = 0;
  if (write(orders[1], "h", 1) != 1 || read(answers[0], &warm, sizeof warm) != sizeof warm) {
    state.SkipWithError("the partner did not start");
    return;
  }
  std::vector<double> handOff, alone;
  int uncontended = 0;
  for (auto _ : state) {
    std::uint64_t start = Now();
    if (Usb().write(PIPE_COMMAND_OUT, kNotAPacket, 12, 1000) != 12) {
      state.SkipWithError("a call alone failed");
      break;
    }
    alone.push_back(static_cast<double>(Now() - start) / 1000.0);

    start = Now();
    if (write(orders[1], "h", 1) != 1) {
      state.SkipWithError("the partner is gone");
      break;
    }
    SleepUntil(start + kOursAfterNs);
    const std::int32_t moved = Usb().write(PIPE_COMMAND_OUT, kNotAPacket, 12, 1000);
    const std::uint64_t ours = Now();
    std::uint64_t theirs = 0;
    if (moved != 12 || read(answers[0], &theirs, sizeof theirs) != sizeof theirs) {
      state.SkipWithError("a waiting call failed");
      break;
    }
    if (ours < theirs) {
      ++uncontended;
      state.SetIterationTime(0);
      continue;
    }
    handOff.push_back(static_cast<double>(ours - theirs) / 1000.0);
    state.SetIterationTime(static_cast<double>(ours - theirs) / 1e9);
  }
  close(orders[1]);
  close(answers[0]);
  waitpid(partner, nullptr, 0);
  state.counters["hand_off_median_us"] = Percentile(handOff, 0.5);
  state.counters["hand_off_p99_us"] = Percentile(handOff, 0.99);
  state.counters["alone_median_us"] = Percentile(alone, 0.5);
  state.counters["alone_p99_us"] = Percentile(alone, 0.99);
  state.counters["uncontended_rounds"] = uncontended;
}
BENCHMARK(BM_ClaimHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s TRANSPORT_DIR [benchmark options] (under kavemu usb --)\n", argv[0]);
    return 2;
  }
  g_transportDir = argv[1];
  argv[1] = argv[0];
  ++argv;
  --argc;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
