// One call of a transport entry point as the library makes it
// (CallTransport), next to the same call made straight through the function
// pointer. On 32-bit x86 the library's call goes through the shim that lets
// a __stdcall transport work too, and the difference is the shim's cost per
// call; on every other target the two are the same call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kavusb20.h"
#include "platform/transport_call.h"

namespace {

std::int32_t KAVUSB_CALL Answer(std::int32_t, void* dst, std::int32_t len, std::int32_t) {
  benchmark::DoNotOptimize(dst);
  return len;
}

void BM_TransportEntryCalledDirectly(benchmark::State& state) {
  std::uint8_t buffer[12];
  Ex_ReadData_fn volatile entry = &Answer;
  for (auto _ : state) benchmark::DoNotOptimize(entry(PIPE_STATUS_IN, buffer, 12, 3000));
}
BENCHMARK(BM_TransportEntryCalledDirectly);

void BM_TransportEntryThroughCallTransport(benchmark::State& state) {
  std::uint8_t buffer[12];
  Ex_ReadData_fn volatile entry = &Answer;
  for (auto _ : state) benchmark::DoNotOptimize(kav::CallTransport(entry, PIPE_STATUS_IN, buffer, 12, 3000));
}
BENCHMARK(BM_TransportEntryThroughCallTransport);

}  // namespace
