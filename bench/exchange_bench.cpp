// One uncontended locked command-with-result exchange, next to what it is
// made of: the same transport calls made bare, and one lock and unlock of a
// lock like the device lock (robust, recursive, process-shared). The
// library's own overhead is the exchange less those two.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>

#include "frame/lifecycle.h"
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

pthread_mutex_t* NewDeviceLikeMutex() {
  auto* m = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return m;
}

class BenchPlatform : public kav::Platform {
 public:
  kav::SharedBlock* SharedState() override { return &shared_; }
  kav::LockHandle CreateNamedLock(const char*) override { return NewDeviceLikeMutex(); }
  kav::LockHandle OpenNamedLock(const char*) override { return nullptr; }
  kav::LockWait WaitLock(kav::LockHandle l) override {
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(l)) == 0 ? kav::LockWait::Owned
                                                                     : kav::LockWait::Failed;
  }
  kav::LockWait TryLock(kav::LockHandle l) override {
    return pthread_mutex_trylock(static_cast<pthread_mutex_t*>(l)) == 0 ? kav::LockWait::Owned
                                                                        : kav::LockWait::Busy;
  }
  void ReleaseLock(kav::LockHandle l) override { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(l)); }
  bool CloseLock(kav::LockHandle l) override {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(l));
    delete static_cast<pthread_mutex_t*>(l);
    return true;
  }
  const char* TransportFileName() override { return "memory"; }
  kav::LibraryHandle OpenLibrary(const char*) override { return this; }
  void* FindSymbol(kav::LibraryHandle, const char* name) override {
    const std::string n = name;
    if (n == "Ex_ReadData") return reinterpret_cast<void*>(&MemRead);
    if (n == "Ex_WriteData") return reinterpret_cast<void*>(&MemWrite);
    if (n == "Ex_Vender_ScanOrPrint") return reinterpret_cast<void*>(&MemVendor);
    return reinterpret_cast<void*>(&MemStatus);
  }
  void CloseLibrary(kav::LibraryHandle) override {}
  bool OwnFilePath(kav::ModuleHandle, std::string&) override { return false; }
  std::uint32_t VersionRecordSize(const char*) override { return 0; }
  bool ReadVersionRecord(const char*, std::vector<std::uint8_t>&) override { return false; }
  bool QueryVersionValue(const std::vector<std::uint8_t>&, const char*, const void**, std::uint32_t*) override {
    return false;
  }
  void ShowError(const char*, const char*) override {}
  void Pause(std::uint32_t) override {}

 private:
  kav::SharedBlock shared_{};
};

struct Attached {
  BenchPlatform platform;
  int module = 0;
  Attached() {
    kav::ResetProcessState();
    kav::ProcessAttach(platform, &module);
  }
  ~Attached() { kav::ProcessDetach(&module); }
};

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
  pthread_mutex_t* m = NewDeviceLikeMutex();
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  pthread_mutex_destroy(m);
  delete m;
}
BENCHMARK(BM_DeviceLockLockUnlock);

void BM_LockedCommandWithResult(benchmark::State& state) {
  Attached lib;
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
