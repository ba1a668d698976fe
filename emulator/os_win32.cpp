// Windows side of the emulator: a named file mapping for the device state
// and a named mutex over it. The mutex also serialises creation; Windows
// hands an abandoned mutex to the next waiter, so a process that dies while
// preparing the mapping cannot wedge the others.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "os.h"

namespace kavemu::os {
namespace {

// Holds the handles and the mapped view that Open obtained. State returns the view without
// locking, so callers bracket their use of it with Lock and Unlock.
class Win32Region final : public SharedRegion {
 public:
  Win32Region(HANDLE mutex, HANDLE mapping, void* base) : mutex_(mutex), mapping_(mapping), base_(base) {}
  void* State() override { return base_; }

  Hold Lock() override {
    switch (WaitForSingleObject(mutex_, INFINITE)) {
      case WAIT_OBJECT_0:
        return Hold::Owned;
      case WAIT_ABANDONED:
        // The previous owner ended without releasing the mutex. This caller now owns it, but the
        // state may be half changed, which is why the case is reported apart from Owned.
        return Hold::Recovered;
      default:
        return Hold::Failed;
    }
  }
  void Unlock() override { ReleaseMutex(mutex_); }

 private:
  HANDLE mutex_;
  HANDLE mapping_;
  void* base_;
};

// Reads the thread's last error, so it must run before any clean-up call that could overwrite it.
std::string LastError(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

// Creates or joins the named region, holding the mutex from before the mapping exists until its
// contents are recognised or prepared. Each failure releases what was acquired so far and returns
// null with why set.
SharedRegion* SharedRegion::Open(const char* name, std::size_t size, const RegionHooks& hooks,
                                 std::string& why) {
  const std::string mutexName = std::string("Local\\") + name + ".lock";
  const std::string mappingName = std::string("Local\\") + name;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
  if (!mutex) {
    why = LastError("CreateMutexA");
    return nullptr;
  }
  const DWORD wait = WaitForSingleObject(mutex, INFINITE);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    why = LastError("WaitForSingleObject");
    CloseHandle(mutex);
    return nullptr;
  }
  // With no file behind it, a new mapping starts as zeros; if the name already exists, the
  // existing mapping is opened with its contents.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(size), mappingName.c_str());
  void* base = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size) : nullptr;
  if (!base) {
    why = LastError("mapping the device state");
    if (mapping) CloseHandle(mapping);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return nullptr;
  }
  if (!hooks.recognised(base, size)) {
    // Contents that are neither recognised nor unfinished belong to something else and are left
    // untouched. Unfinished ones are cleared and prepared afresh, which covers a maker that died
    // midway.
    if (!hooks.unfinished(base, size)) {
      why = mappingName + " holds something else";
      UnmapViewOfFile(base);
      CloseHandle(mapping);
      ReleaseMutex(mutex);
      CloseHandle(mutex);
      return nullptr;
    }
    std::memset(base, 0, size);
    hooks.prepare(base, size);
  }
  ReleaseMutex(mutex);
  return new Win32Region(mutex, mapping, base);
}

// Both come from the thread's own environment block, without a call into
// the kernel: nothing to keep.
Caller Self() {
  return Caller{static_cast<std::uint32_t>(GetCurrentProcessId()),
                static_cast<std::uint32_t>(GetCurrentThreadId())};
}

bool ProcessAlive(std::uint32_t process) {
  if (process == 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, process);
  // Windows reports ERROR_INVALID_PARAMETER for an id no process has; another error, such as
  // access denied, means the process is there.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A process handle becomes signalled at exit, so a zero wait that times out means it is still
  // running.
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

void SleepMicroseconds(std::uint64_t microseconds) {
  // Rounds up to whole milliseconds so the sleep is not cut short: 1500 becomes 2, and 1 becomes
  // 1.
  Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}

void SleepUntilMicroseconds(std::uint64_t deadline) {
  const std::uint64_t now = MonotonicMicroseconds();
  // The test keeps the unsigned subtraction from wrapping when the deadline has passed.
  if (deadline > now) SleepMicroseconds(deadline - now);
}

std::uint64_t MonotonicMicroseconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // Whole seconds and the remainder are scaled separately, as multiplying the full count by
  // 1000000 could overflow. At 10000000 ticks a second, 25000000 gives 2000000 + 500000.
  return static_cast<std::uint64_t>(now.QuadPart / frequency.QuadPart * 1000000 +
                                    now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace kavemu::os
