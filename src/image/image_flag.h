// The machine-wide image flag (imageBusy of the shared block): 1 exactly
// while some live call is between sending its image command and the end of
// its read, so that image reads of all processes follow one another.
//
// A reader that dies in the middle would leave the flag at 1 for good, and
// every later image call would wait for it while holding the device lock,
// stalling every locked operation on the machine. A stored process id
// cannot tell a dead reader from a live one (ids are reused, and mean
// nothing across PID namespaces), so the reader also holds a second named
// lock, the owner lock, from just before it sets the flag to just after it
// clears it. The system tracks that lock's holder: a waiter that tries it
// and gets it back abandoned knows the reader died, and clears the flag.
//
//   reader (holds the device lock)       waiter (holds the device lock)
//   take owner lock                      flag 1? poll every 1 ms, and every
//   flag := 1                            100th poll try the owner lock:
//   release device lock                    busy      -> reader alive, wait on
//   read, deliver                          abandoned -> reader died: flag := 0,
//   flag := 0                                           let it go, go on
//   release owner lock                     owned     -> reader just ended:
//                                                       let it go, look again
//
// Only an abandoned owner lock clears a flag that someone else set, so a
// live reader is never cut short. If the owner lock cannot be taken at all
// the reader sets the flag without it; waiters then simply wait for it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kav {

inline constexpr std::uint32_t kImagePollMs = 1;
inline constexpr std::uint32_t kPollsPerOwnerCheck = 100;

// Holding the device lock: returns once no live call is reading an image,
// clearing a flag whose reader died.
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
