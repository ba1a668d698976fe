// The machine-wide image flag (imageBusy of the shared block): 1 exactly
// while some live call is between sending its image command and the end of
// its read, so that image reads of all processes follow one another.
//
// The reader also holds a second named lock, the owner lock, from just
// before it sets the flag to just after it clears it. A waiter (which holds
// the device lock, so that no new reader can start meanwhile) waits on that
// lock, at most 1 ms at a time, instead of sleeping between looks at the
// flag: the wait ends the moment the reader lets the lock go, and the system
// tracks the lock's holder, which a stored process id could not do (ids are
// reused, and mean nothing across PID namespaces).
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
// at most, where it used to keep every capture, and through the held device
// lock every locked operation, of the machine waiting for good. A live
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
