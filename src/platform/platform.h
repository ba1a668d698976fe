// What the library needs of the operating system, and nothing more.
//
// One implementation per system (platform_posix.cpp, platform_win32.cpp),
// chosen by the build; the unit tests bring their own. The core never asks
// the system anything except through this interface, so it has no #ifdefs.
// OS error codes are turned into the outcomes below once, inside each
// implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav {

// The state shared by every process that has the library loaded. Both words
// are 0 when the first process loads it. The platform may keep more beside
// it (magic, locks), but the core sees only these two words.
struct SharedBlock {
  std::uint32_t attachCount;  // atomic increment at attach, decrement at detach
  std::uint32_t imageBusy;    // 1 while an image transfer is under way
};

using LockHandle = void*;     // HANDLE on Windows, pthread_mutex_t* on POSIX
using LibraryHandle = void*;  // HMODULE / dlopen handle
using ModuleHandle = void*;   // the library's own module

enum class LockWait {
  Owned,      // the calling thread holds the lock (one more hold if it already did)
  Abandoned,  // held now, but handed over from a holder that died holding it
  Busy,       // TryLock and WaitLockFor only: another thread holds it
  Failed,     // not obtained
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The machine-wide shared block, or null when it cannot be had (attach
  // then fails). Valid until the library is unloaded.
  virtual SharedBlock* SharedState() = 0;

  // Named machine-wide locks: owned by a thread, recursive, open to every
  // process of the device's users (on POSIX the members of the device
  // group; on Windows every user may wait on and release them). Create
  // yields a handle also when the name exists already; Open fails when it
  // does not. Null handle on failure.
  virtual LockHandle CreateNamedLock(const char* name) = 0;
  virtual LockHandle OpenNamedLock(const char* name) = 0;
  virtual LockWait WaitLock(LockHandle lock) = 0;  // no time limit
  virtual LockWait TryLock(LockHandle lock) = 0;   // never blocks
  // Waits at most `milliseconds` for the lock, and returns as soon as it is
  // had: Busy when the time ran out with another thread still holding it.
  virtual LockWait WaitLockFor(LockHandle lock, std::uint32_t milliseconds) = 0;
  virtual void ReleaseLock(LockHandle lock) = 0;
  virtual bool CloseLock(LockHandle lock) = 0;

  // Run-time loading of the transport library by file name, through the
  // system's usual search. Null on failure.
  virtual const char* TransportFileName() = 0;
  virtual LibraryHandle OpenLibrary(const char* file) = 0;
  virtual void* FindSymbol(LibraryHandle library, const char* name) = 0;
  virtual void CloseLibrary(LibraryHandle library) = 0;

  // The version record of the library image that is running, found from
  // its module handle: the record the running code came from, whatever has
  // become of the file on disk since it was loaded. false when the module is
  // not known; an image without a record gives an empty one.
  virtual bool OwnVersionRecord(ModuleHandle module, std::vector<std::uint8_t>& record) = 0;

  // A value of a version record, as the Windows version API answers it:
  // "\VarFileInfo\Translation" gives the raw (language, code page) pairs
  // and "\StringFileInfo\llllcccc\Name" the text; length is in bytes for
  // the first and in characters, terminator counted, for string values.
  // value points into record.
  virtual bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                                 const void** value, std::uint32_t* length) = 0;

  // A modal error report: a message box on Windows, stderr elsewhere.
  // Returns when the user has seen it.
  virtual void ShowError(const char* caption, const char* text) = 0;

  // Pauses the calling thread.
  virtual void Pause(std::uint32_t milliseconds) = 0;
};

}  // namespace kav
