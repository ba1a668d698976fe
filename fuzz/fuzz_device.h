// A device made of the fuzz input: a transport whose four entry points
// answer every call from it (counts, packet, frame and image bytes, vendor
// results, the status byte), and an in-process platform whose lock waits
// sometimes fail or come back abandoned, also as the input says. Both check
// what the library asks of them against the transport's contract (pipes,
// directions, counts, timeouts, requests) and abort on a breach, so that
// the fuzzer reports it like a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kavfuzz {

// Aborts with a message: a fault of the library that the fuzzer found.
[[noreturn]] void Fault(const char* what);

class FuzzLock {
 public:
  int holds = 0;
};

class FuzzPlatform : public kav::Platform {
 public:
  kav::SharedBlock shared{};
  FuzzLock deviceLock;
  FuzzLock imageOwnerLock;
  std::uint64_t pausedMs = 0;

  kav::SharedBlock* SharedState() override { return &shared; }
  kav::LockHandle CreateNamedLock(const char* name) override;
  kav::LockHandle OpenNamedLock(const char* name) override { return CreateNamedLock(name); }
  kav::LockWait WaitLock(kav::LockHandle lock) override;
  kav::LockWait TryLock(kav::LockHandle lock) override;
  kav::LockWait WaitLockFor(kav::LockHandle lock, std::uint32_t milliseconds) override;
  void ReleaseLock(kav::LockHandle lock) override;
  bool CloseLock(kav::LockHandle lock) override { return lock != nullptr; }
  const char* TransportFileName() override { return "libKavUSB20.so"; }
  kav::LibraryHandle OpenLibrary(const char* file) override;
  void* FindSymbol(kav::LibraryHandle library, const char* name) override;
  void CloseLibrary(kav::LibraryHandle) override {}
  bool OwnVersionRecord(kav::ModuleHandle module, std::vector<std::uint8_t>& record) override;
  bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock, const void** value,
                         std::uint32_t* length) override;
  void ShowError(const char*, const char*) override {}
  void Pause(std::uint32_t milliseconds) override { pausedMs += milliseconds; }

 private:
  kav::LockWait Outcome(FuzzLock& lock);
  int library_ = 0;
  std::string fileVersion_ = "2, 0, 0, 0";
};

// A fresh process for one input: the process state zeroed and attached to
// `platform`, with every transport entry point bound.
void AttachFreshProcess(FuzzPlatform& platform);
void DetachProcess();

}  // namespace kavfuzz
