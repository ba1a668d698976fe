// The machine-wide image flag (imageBusy of the shared block): 1 exactly
// while some live call is between sending its image command and the end of
// its read, so that image reads of all processes follow one another.
//
// The reader also holds a second named lock, the owner lock, from just
// before it sets the flag to just after it clears it. A waiter (which holds
// the device lock, so that no new reader can start meanwhile) waits on that
// lock, at most 1 ms at a time, instead of sleeping between looks at the
// flag: the wait ends the moment the reader lets the lock go, and a reader
// that dies is known at its death, when the system hands the lock it held
// to the next waiter as abandoned. A stored process id could not tell that
// much: ids are reused once their process has gone.
//
// On POSIX systems the lock does not give an identity of its holder that
// holds across PID namespaces. A robust mutex records its holder as a
// thread id of the holder's own namespace, and the C library takes the lock
// to be held by the calling thread whenever that number is the caller's own
// thread id. Processes of different PID namespaces that share /dev/shm
// (containers) can have threads with the same id (the first process of each
// is 1). A waiter whose id is the reader's then takes the owner lock at
// once, as one more hold of its own, counts the flag stale, clears it and
// starts its own read while the reader is still at work; the device lock
// lets such a thread in the same way. A holder's death is still reported to
// a waiter in any namespace: the kernel walks the dying thread's own list of
// robust mutexes. So the image reads, and the device's exchanges, follow
// one another among the processes of one PID namespace, which is what the
// library supports.
//
//   reader (holds the device lock)       waiter (holds the device lock)
//   take owner lock                      while the flag is 1, wait on the
//   flag := 1                            owner lock for at most 1 ms:
//   release device lock                    busy      -> the reader is at
//   read, deliver                                       work: look again
//   flag := 0                              owned     -> nobody holds it: the
//   release owner lock                                  flag is 0 (the reader
//                                                       just ended) or stale:
//                                                       flag := 0; let go
//                                          abandoned -> the reader died:
//                                                       flag := 0; let go
//                                          failed    -> pause 1 ms, look again
//
// A flag of 1 that no owner lock stands behind is stale: left by a reader
// that had to set it without the owner lock and then died, or written by
// something other than the library. Clearing it costs the waiter one wait
// at most; left set, it would keep every capture, and through the held
// device lock every locked operation, of the machine waiting for good. A live
// reader holds the owner lock for as long as its flag is set, so it is never
// cut short. The one reader without it is one that could not take the owner
// lock at all; it sets the flag all the same. The ways a take can fail (a
// mutex made unusable, its hold count run out) fail the waiters' timed waits
// too, and they then pause 1 ms and look again until the flag clears.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kav {

// The longest pause between two looks at the flag.
inline constexpr std::uint32_t kImagePollMs = 1;

// Holding the device lock: returns once no live call is reading an image,
// clearing a flag whose reader died or that no reader stands behind.
void WaitForImageFlag();

// One call's time as the image reader.
class ImageReaderClaim {
 public:
  ImageReaderClaim() = default;
  ~ImageReaderClaim() { End(); }
  ImageReaderClaim(const ImageReaderClaim&) = delete;
  ImageReaderClaim& operator=(const ImageReaderClaim&) = delete;

  // Holding the device lock, after WaitForImageFlag: takes the owner lock
  // and sets the flag.
  void Begin();
  // Clears the flag and lets the owner lock go; once, on every path.
  void End();

 private:
  bool begun_ = false;
  LockHandle owner_ = nullptr;
};

}  // namespace kav
