// One uncontended locked command-with-result exchange, next to what it is
// made of: the same transport calls made bare, and one lock and unlock of a
// lock like the device lock (robust, recursive, process-shared). The
// library's own overhead is the exchange less those two.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>

#include "bench_platform.h"
#include "kav4600u.h"
#include "kavusb20.h"
#include "protocol/command_exchange.h"

namespace {

// A transport that answers at once from memory: an acknowledge for every
// odd read, a result for every even one.
const std::uint8_t kAck[12] = {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01};
const std::uint8_t kResult[12] = {0xAA, 0x55, 0x01, 0x00, 0x05, 0x00, 0x05, 0x01};
unsigned g_reads = 0;

std::int32_t KAVUSB_CALL MemRead(std::int32_t, void* dst, std::int32_t len, std::int32_t) {
  std::memcpy(dst, (g_reads++ & 1) ? kResult : kAck, 12);
  return len;
}
std::int32_t KAVUSB_CALL MemWrite(std::int32_t, const void* src, std::int32_t len, std::int32_t) {
  benchmark::DoNotOptimize(src);
  return len;
}
std::int32_t KAVUSB_CALL MemVendor(std::int32_t, std::int32_t) { return 0; }
std::int32_t KAVUSB_CALL MemStatus(std::uint8_t* s) {
  *s = 0x48;
  return 0;
}

void BM_BareTransportCalls(benchmark::State& state) {
  std::uint8_t packet[12] = {0x55, 0xAA, 0x01, 0x03, 0, 0, 0, 0, 0x05, 0x00, 0x05, 0x04};
  std::uint8_t reply[12];
  g_reads = 0;
  // Through function pointers, as the library calls the transport.
  Ex_WriteData_fn volatile write = &MemWrite;
  Ex_ReadData_fn volatile read = &MemRead;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(PIPE_COMMAND_OUT, packet, 12, 1000));
    benchmark::DoNotOptimize(read(PIPE_STATUS_IN, reply, 12, 3000));
    benchmark::DoNotOptimize(read(PIPE_STATUS_IN, reply, 12, 5000));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareTransportCalls);

void BM_DeviceLockLockUnlock(benchmark::State& state) {
  pthread_mutex_t* m = kavbench::NewDeviceLikeMutex();
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  pthread_mutex_destroy(m);
  delete m;
}
BENCHMARK(BM_DeviceLockLockUnlock);

void BM_LockedCommandWithResult(benchmark::State& state) {
  kavbench::AttachedLibrary lib({&MemRead, &MemWrite, &MemVendor, &MemStatus});
  g_reads = 0;
  std::uint32_t out = 0;
  for (auto _ : state) {
    const std::int32_t rc = kav::LockedCommandWithResult(kav::Command{0x0301, 5, 0}, nullptr,
                                                         [&](std::uint16_t v) {
                                                           out = v;
                                                           return RC_SUCCESS;
                                                         });
    if (rc != RC_SUCCESS) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LockedCommandWithResult);

}  // namespace
