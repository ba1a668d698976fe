// A platform for the benchmarks: the shared block in this process, locks
// made like the device lock (robust, recursive, process-shared pthread
// mutexes, so that taking one costs what the real one costs), a transport
// given as its four entry points, and no pauses.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "kavusb20.h"
#include "platform/platform.h"
#include "process/lifecycle.h"

namespace kavbench {

// Lets the benchmarks run the library core with no device and no loaded transport library. An
// AttachedLibrary owns a BenchPlatform, resets the process state and attaches the core to that
// platform. The core then gets its locks, shared block and transport functions through the
// platform's overrides. Locks are allocated here with new and given back through CloseLock, or by
// a caller that destroys and deletes the mutex itself.
inline pthread_mutex_t* NewDeviceLikeMutex() {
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

struct TransportEntries {
  Ex_ReadData_fn read;
  Ex_WriteData_fn write;
  Ex_Vender_ScanOrPrint_fn vendor;
  Ex_Vender_Read_fn status;
};

class BenchPlatform : public kav::Platform {
 public:
  explicit BenchPlatform(TransportEntries entries) : entries_(entries) {}

  kav::SharedBlock* SharedState() override { return &shared_; }
  kav::LockHandle CreateNamedLock(const char*) override { return NewDeviceLikeMutex(); }
  // Names are ignored: opening finds nothing, and each CreateNamedLock makes a separate mutex.
  kav::LockHandle OpenNamedLock(const char*) override { return nullptr; }
  kav::LockWait WaitLock(kav::LockHandle l) override {
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(l)) == 0 ? kav::LockWait::Owned : kav::LockWait::Failed;
  }
  kav::LockWait TryLock(kav::LockHandle l) override {
    return pthread_mutex_trylock(static_cast<pthread_mutex_t*>(l)) == 0 ? kav::LockWait::Owned : kav::LockWait::Busy;
  }
  kav::LockWait WaitLockFor(kav::LockHandle l, std::uint32_t ms) override {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The wait takes an absolute deadline whose nanoseconds must stay below one second, so the
    // excess is carried into tv_sec. With 700000000 ns on the clock and ms = 1500 the sum is
    // 2200000000: 2 seconds are carried and 200000000 ns remain.
    deadline.tv_nsec += static_cast<long>(ms) * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    const int rc = pthread_mutex_clocklock(static_cast<pthread_mutex_t*>(l), CLOCK_MONOTONIC, &deadline);
    return rc == 0 ? kav::LockWait::Owned : rc == ETIMEDOUT ? kav::LockWait::Busy : kav::LockWait::Failed;
  }
  void ReleaseLock(kav::LockHandle l) override { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(l)); }
  // The mutex must be unlocked and come from NewDeviceLikeMutex, since it is deleted here.
  bool CloseLock(kav::LockHandle l) override {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(l));
    delete static_cast<pthread_mutex_t*>(l);
    return true;
  }
  const char* TransportFileName() override { return "in-process transport"; }
  // Any non-null handle will do, because FindSymbol ignores it and CloseLibrary has nothing to
  // unload.
  kav::LibraryHandle OpenLibrary(const char*) override { return this; }
  void* FindSymbol(kav::LibraryHandle, const char* name) override {
    // Held as a std::string so that == compares the characters, not the pointers; name must not be
    // null.
    const std::string n = name;
    if (n == "Ex_ReadData") return reinterpret_cast<void*>(entries_.read);
    if (n == "Ex_WriteData") return reinterpret_cast<void*>(entries_.write);
    if (n == "Ex_Vender_ScanOrPrint") return reinterpret_cast<void*>(entries_.vendor);
    if (n == "Ex_Vender_Read") return reinterpret_cast<void*>(entries_.status);
    return nullptr;
  }
  void CloseLibrary(kav::LibraryHandle) override {}
  bool OwnVersionRecord(kav::ModuleHandle, std::vector<std::uint8_t>&) override { return false; }
  bool QueryVersionValue(const std::vector<std::uint8_t>&, const char*, const void**, std::uint32_t*) override {
    return false;
  }
  void ShowError(const char*, const char*) override {}
  void Pause(std::uint32_t) override {}

 private:
  TransportEntries entries_;
  kav::SharedBlock shared_{};
};

// The core attached to a BenchPlatform for the life of the object.
class AttachedLibrary {
 public:
  explicit AttachedLibrary(TransportEntries entries) : platform_(entries) {
    // Clears what an earlier attachment in this process left, so it must come before
    // ProcessAttach.
    kav::ResetProcessState();
    ok_ = kav::ProcessAttach(platform_, &module_).ok;
  }
  ~AttachedLibrary() {
    // Runs before platform_ is destroyed, so the platform is still alive during the detach; a
    // failed attach is not detached.
    if (ok_) kav::ProcessDetach(&module_);
  }
  bool ok() const { return ok_; }

 private:
  BenchPlatform platform_;
  // Only its address is used, as the module handle, which must be the same for attach and detach.
  int module_ = 0;
  bool ok_ = false;
};

}  // namespace kavbench
