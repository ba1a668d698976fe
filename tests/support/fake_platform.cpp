/*
 * Plays the operating system for the tests: each overridden call notes what the library did, then
 * answers from fields the test has set. A lock handle is the address of a FakeLock kept in a map
 * by name, so the wait and release calls cast it back and forward to that object. In FakeLock a
 * real recursive mutex does the blocking, while a second mutex guards the script, the counters and
 * the owner. Pauses go to the process-wide FakeTransport, which keeps them in one sequence with
 * the transport calls.
 */
#include "fake_platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "fake_transport.h"

namespace kavtest {

kav::LockWait FakeLock::Wait(bool tryOnly) {
  kav::LockWait outcome = kav::LockWait::Owned;
  {
    // Held just long enough to take one script entry. Keeping it while blocking on mutex_ would
    // stall Release, which needs it before it can unlock.
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++waits;
    if (!scripted.empty()) {
      outcome = scripted.front();
      scripted.pop_front();
    }
  }
  // A scripted failure leaves mutex_ untouched, so the caller holds nothing and has nothing to
  // release; the wait is still counted.
  if (outcome == kav::LockWait::Failed) return outcome;
  if (tryOnly) {
    if (!mutex_.try_lock()) return kav::LockWait::Busy;
  } else {
    mutex_.lock();
  }
  return Take(outcome);
}

kav::LockWait FakeLock::WaitFor(std::uint32_t milliseconds) {
  kav::LockWait outcome = kav::LockWait::Owned;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++waits;
    ++timedWaits;
    longestTimedWaitMs = std::max(longestTimedWaitMs, milliseconds);
    if (!scripted.empty()) {
      outcome = scripted.front();
      scripted.pop_front();
    }
  }
  // A scripted Busy stands for a holder that stays for the whole wait.
  if (outcome == kav::LockWait::Failed || outcome == kav::LockWait::Busy) return outcome;
  // Polled rather than waited for with try_lock_for, which waits in
  // pthread_mutex_clocklock: ThreadSanitizer does not intercept that and
  // would lose track of who holds the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The lock is tried before the clock is read, so a wait of 0 ms still makes one attempt.
  while (!mutex_.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return kav::LockWait::Busy;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return Take(outcome);
}

// Runs with mutex_ already held by the calling thread. A nested wait therefore raises depth_ for
// the same owner, and no second thread can overwrite owner_.
kav::LockWait FakeLock::Take(kav::LockWait outcome) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  owner_ = std::this_thread::get_id();
  ++depth_;
  return outcome == kav::LockWait::Abandoned ? kav::LockWait::Abandoned : kav::LockWait::Owned;
}

void FakeLock::Release() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++releases;
    // The bookkeeping comes before the unlock: the other way round, the next holder could record
    // itself first and then have its owner and depth altered here. Going from depth 2 to 1 keeps
    // the owner; from 1 to 0 clears it.
    if (--depth_ == 0) owner_ = std::thread::id();
  }
  mutex_.unlock();
}

int FakeLock::Holds() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return depth_;
}

int FakeLock::TimedWaitsNow() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return timedWaits;
}

int FakeLock::HoldsOfThisThread() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // A cleared owner_ equals no running thread's id, so a free lock gives 0.
  return owner_ == std::this_thread::get_id() ? depth_ : 0;
}

int FakeLock::Waits() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return waits;
}

FakePlatform::FakePlatform() = default;

// Makes the lock on first use. Later calls with the name return the same object, whose address
// stays put as other names are added.
FakeLock& FakePlatform::Lock(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = locks[name];
  if (!slot) slot = std::make_unique<FakeLock>();
  return *slot;
}

kav::SharedBlock* FakePlatform::SharedState() { return sharedAvailable ? &shared : nullptr; }

kav::LockHandle FakePlatform::CreateNamedLock(const char* name) {
  ++creates;
  return locksAvailable && !unavailableLocks.count(name) ? &Lock(name) : nullptr;
}

kav::LockHandle FakePlatform::OpenNamedLock(const char* name) {
  ++opens;
  {
    // This scope must end before Lock is called, since Lock takes the same non-recursive mutex.
    // The lookup uses find so that opening an unknown name does not create it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!locksAvailable || unavailableLocks.count(name) || locks.find(name) == locks.end()) return nullptr;
  }
  return &Lock(name);
}

kav::LockWait FakePlatform::WaitLock(kav::LockHandle lock) {
  return static_cast<FakeLock*>(lock)->Wait(false);
}
kav::LockWait FakePlatform::TryLock(kav::LockHandle lock) {
  return static_cast<FakeLock*>(lock)->Wait(true);
}
kav::LockWait FakePlatform::WaitLockFor(kav::LockHandle lock, std::uint32_t milliseconds) {
  return static_cast<FakeLock*>(lock)->WaitFor(milliseconds);
}
void FakePlatform::ReleaseLock(kav::LockHandle lock) { static_cast<FakeLock*>(lock)->Release(); }
bool FakePlatform::CloseLock(kav::LockHandle lock) {
  ++closes;
  // The FakeLock stays in the map, so its counters can be read after the close. A null handle is
  // recorded too, but answered with false.
  closedLocks.push_back(lock);
  return lock != nullptr;
}

kav::LibraryHandle FakePlatform::OpenLibrary(const char*) {
  if (!transportPresent) return nullptr;
  ++loads;
  // The address merely gives a non-null handle; loads counts successful opens alone.
  return &libraryToken_;
}

void* FakePlatform::FindSymbol(kav::LibraryHandle, const char* name) {
  // The order sets the precedence: a name listed as missing stays missing even if entryPoints
  // binds it, and entryPoints beats the FakeTransport's own functions.
  if (missingSymbols.count(name)) return nullptr;
  const std::string n = name;
  if (const auto found = entryPoints.find(n); found != entryPoints.end()) return found->second;
  if (n == "Ex_ReadData") return reinterpret_cast<void*>(&FakeTransport::ReadData);
  if (n == "Ex_WriteData") return reinterpret_cast<void*>(&FakeTransport::WriteData);
  if (n == "Ex_Vender_ScanOrPrint") return reinterpret_cast<void*>(&FakeTransport::VenderScanOrPrint);
  if (n == "Ex_Vender_Read") return reinterpret_cast<void*>(&FakeTransport::VenderRead);
  return nullptr;
}

void FakePlatform::CloseLibrary(kav::LibraryHandle) { ++frees; }

void FakePlatform::SetOwnVersion(const std::string& text) {
  VersionRecord& r = ownVersion.emplace();
  // Read as little-endian 16-bit words these are 0x0409 and 0x04B0, matching the 040904b0 in the
  // string's key.
  r.translation = {0x09, 0x04, 0xB0, 0x04};
  r.strings["\\StringFileInfo\\040904b0\\FileVersion"] = text;
}

bool FakePlatform::OwnVersionRecord(kav::ModuleHandle module, std::vector<std::uint8_t>& record) {
  ++versionRecordReads;
  // Asking for the device lock creates it if it is not there yet, so OpenNamedLock can find that
  // name afterwards.
  if (DeviceLock().HoldsOfThisThread() > 0) ++versionRecordReadsUnderDeviceLock;
  if (!ownModuleKnown || module == nullptr) return false;
  // With no version arranged this still succeeds, but with an empty record. The 64 zero bytes
  // carry nothing: QueryVersionValue ignores them and reads ownVersion.
  record.assign(ownVersion ? 64 : 0, 0);
  return true;
}

bool FakePlatform::QueryVersionValue(const std::vector<std::uint8_t>&, const char* subBlock,
                                     const void** value, std::uint32_t* length) {
  if (!ownVersion) return false;
  const VersionRecord& r = *ownVersion;
  const std::string key = subBlock;
  // The translation's length is counted in bytes, a string's in characters with its terminator, so
  // "0200" reports 5. Both pointers lead into ownVersion and last until it is changed.
  if (key == "\\VarFileInfo\\Translation") {
    if (r.translation.empty()) return false;
    *value = r.translation.data();
    *length = static_cast<std::uint32_t>(r.translation.size());
    return true;
  }
  auto s = r.strings.find(key);
  if (s == r.strings.end()) return false;
  *value = s->second.c_str();
  auto o = r.lengthOverride.find(key);
  *length = o != r.lengthOverride.end() ? o->second : static_cast<std::uint32_t>(s->second.size() + 1);
  return true;
}

void FakePlatform::ShowError(const char* caption, const char* text) {
  errors.emplace_back(caption, text);
}

void FakePlatform::Pause(std::uint32_t milliseconds) {
  Call call{};
  call.kind = CallKind::Pause;
  call.pauseMs = milliseconds;
  Fake().Record(call);
}

}  // namespace kavtest
