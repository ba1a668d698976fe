// What tracing costs a transport call: the same call made straight to a
// transport and through the tracing transport in front of it, in one run.
// Against a stub transport that does nothing the difference is the
// tracer's whole cost (two records built and appended to the file); against
// the emulator's status read, a real transport's quickest call, the ratio
// is what an application would see.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kavusb20.h"

namespace {

struct Entries {
  Ex_ReadData_fn read = nullptr;
  Ex_WriteData_fn write = nullptr;
  Ex_Vender_Read_fn status = nullptr;
};

Entries Load(const char* file) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
  return Entries{reinterpret_cast<Ex_ReadData_fn>(dlsym(library, "Ex_ReadData")),
                 reinterpret_cast<Ex_WriteData_fn>(dlsym(library, "Ex_WriteData")),
                 reinterpret_cast<Ex_Vender_Read_fn>(dlsym(library, "Ex_Vender_Read"))};
}

std::string TraceFile() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/kav-trace-bench-" + std::to_string(getpid()) + ".pcap";
}

// One tracer per real transport: the tracer reads its settings at its first
// call, so each is loaded from a copy of its own file.
struct Pair {
  Entries direct;
  Entries traced;
};

Pair Around(const char* real, const char* copyName) {
  const std::string copy = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/" +
                           copyName + "-" + std::to_string(getpid()) + ".so";
  const std::string command = std::string("cp ") + TRACE_LIBRARY + " " + copy;
  if (std::system(command.c_str()) != 0) std::exit(1);
  setenv("KAV_TRACE_TRANSPORT", real, 1);
  setenv("KAV_TRACE_FILE", TraceFile().c_str(), 1);
  Pair p{Load(real), Load(copy.c_str())};
  std::uint8_t byte = 0;
  p.traced.status(&byte);  // the tracer settles here, not in a timed loop
  std::remove(copy.c_str());
  return p;
}

const Pair& Stub() {
  static const Pair pair = Around(STUB_LIBRARY, "kav-trace-bench-stub");
  return pair;
}
const Pair& Emulator() {
  static const Pair pair = Around(EMULATOR_LIBRARY, "kav-trace-bench-emulator");
  return pair;
}

void BM_StubCommandWrite(benchmark::State& state, bool traced) {
  const Entries& e = traced ? Stub().traced : Stub().direct;
  const std::uint8_t packet[12] = {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x03};
  for (auto _ : state) benchmark::DoNotOptimize(e.write(PIPE_COMMAND_OUT, packet, 12, 1000));
}
BENCHMARK_CAPTURE(BM_StubCommandWrite, direct, false);
BENCHMARK_CAPTURE(BM_StubCommandWrite, traced, true);

void BM_StubImageRead(benchmark::State& state, bool traced) {
  const Entries& e = traced ? Stub().traced : Stub().direct;
  std::vector<std::uint8_t> piece(61440);
  for (auto _ : state) benchmark::DoNotOptimize(e.read(PIPE_IMAGE_IN, piece.data(), 61440, 2000));
}
BENCHMARK_CAPTURE(BM_StubImageRead, direct, false);
BENCHMARK_CAPTURE(BM_StubImageRead, traced, true);

void BM_EmulatorStatusRead(benchmark::State& state, bool traced) {
  const Entries& e = traced ? Emulator().traced : Emulator().direct;
  std::uint8_t byte = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e.status(&byte));
}
BENCHMARK_CAPTURE(BM_EmulatorStatusRead, direct, false);
BENCHMARK_CAPTURE(BM_EmulatorStatusRead, traced, true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(TraceFile().c_str());
  return 0;
}
