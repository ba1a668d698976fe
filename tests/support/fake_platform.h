// An in-process platform for the unit tests: named locks are recursive
// mutexes whose next waits can be scripted to fail or to come back
// abandoned, the transport is the FakeTransport, pauses are recorded in its
// call log instead of slept, and error reports are kept for inspection.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kavtest {

class FakeLock {
 public:
  kav::LockWait Wait(bool tryOnly);
  // A wait of at most `milliseconds` of real time; counted in `waits` too.
  kav::LockWait WaitFor(std::uint32_t milliseconds);
  void Release();
  int Holds() const;  // holds of all threads right now
  int TimedWaitsNow() const;  // timedWaits, safe to read while others wait
  int HoldsOfThisThread() const;
  int Waits() const;  // `waits`, read safely while other threads wait

  std::deque<kav::LockWait> scripted;  // outcomes of the next waits
  int waits = 0;
  int releases = 0;
  int timedWaits = 0;
  std::uint32_t longestTimedWaitMs = 0;

 private:
  kav::LockWait Take(kav::LockWait outcome);

  std::recursive_timed_mutex mutex_;
  mutable std::mutex stateMutex_;
  std::thread::id owner_;
  int depth_ = 0;
};

class FakePlatform : public kav::Platform {
 public:
  FakePlatform();

  // What the test arranges.
  bool sharedAvailable = true;
  bool transportPresent = true;
  std::set<std::string> missingSymbols;
  // Entry points bound in place of the FakeTransport's own, by name.
  std::map<std::string, void*> entryPoints;
  bool locksAvailable = true;
  std::set<std::string> unavailableLocks;  // names neither created nor opened
  // The running image's version record: OwnVersionRecord hands out a
  // record (opaque bytes) when there is one, and QueryVersionValue answers
  // from these values. Without ownModuleKnown the image cannot be found.
  bool ownModuleKnown = true;
  struct VersionRecord {
    std::vector<std::uint8_t> translation;  // raw (language, code page) pairs
    std::map<std::string, std::string> strings;  // "\\StringFileInfo\\040904b0\\FileVersion" -> text
    std::map<std::string, std::uint32_t> lengthOverride;  // reported length in characters
  };
  std::optional<VersionRecord> ownVersion;
  // Gives the image a record with one string table, 040904b0, whose
  // FileVersion is text.
  void SetOwnVersion(const std::string& text);

  // What the library did.
  kav::SharedBlock shared{};
  std::map<std::string, std::unique_ptr<FakeLock>> locks;
  int loads = 0;
  int frees = 0;
  int creates = 0;
  int opens = 0;
  int closes = 0;
  std::vector<kav::LockHandle> closedLocks;
  std::vector<std::pair<std::string, std::string>> errors;  // caption, text
  int versionRecordReads = 0;
  int versionRecordReadsUnderDeviceLock = 0;  // by a thread that held the device lock

  FakeLock& Lock(const std::string& name);
  FakeLock& DeviceLock() { return Lock("mutx_kav4600U"); }

  kav::SharedBlock* SharedState() override;
  kav::LockHandle CreateNamedLock(const char* name) override;
  kav::LockHandle OpenNamedLock(const char* name) override;
  kav::LockWait WaitLock(kav::LockHandle lock) override;
  kav::LockWait TryLock(kav::LockHandle lock) override;
  kav::LockWait WaitLockFor(kav::LockHandle lock, std::uint32_t milliseconds) override;
  void ReleaseLock(kav::LockHandle lock) override;
  bool CloseLock(kav::LockHandle lock) override;
  const char* TransportFileName() override { return "libFakeUSB.so"; }
  kav::LibraryHandle OpenLibrary(const char* file) override;
  void* FindSymbol(kav::LibraryHandle library, const char* name) override;
  void CloseLibrary(kav::LibraryHandle library) override;
  bool OwnVersionRecord(kav::ModuleHandle module, std::vector<std::uint8_t>& record) override;
  bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                         const void** value, std::uint32_t* length) override;
  void ShowError(const char* caption, const char* text) override;
  void Pause(std::uint32_t milliseconds) override;

 private:
  std::mutex mutex_;
  int libraryToken_ = 0;
};

}  // namespace kavtest
