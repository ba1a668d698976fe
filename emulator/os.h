// What the emulator needs of the operating system: named regions of memory
// shared by every process of the device's users, a lock over each, who is
// calling, and time.
// One implementation per system (os_posix.cpp, os_win32.cpp), chosen by the
// build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavemu::os {

// Hooks the region's opener runs while creation is serialised across
// processes, so that exactly one process prepares a new region and a region
// left half-prepared by a process that died is prepared again.
struct RegionHooks {
  // True when the bytes hold a fully prepared state of this layout.
  bool (*recognised)(const void* state, std::size_t size);
  // True when the bytes were never finished (all of the header still zero):
  // safe to prepare again. Anything else unrecognised is refused.
  bool (*unfinished)(const void* state, std::size_t size);
  // Fills a zeroed state; the last thing it does is mark it recognised.
  void (*prepare)(void* state, std::size_t size);
};

class SharedRegion {
 public:
  // Opens the machine's region of the given name, creating and preparing it
  // when needed. Null on failure, with the reason in `why`: on POSIX systems
  // also for a user outside the device group (os_posix_group.h).
  static SharedRegion* Open(const char* name, std::size_t size, const RegionHooks& hooks,
                            std::string& why);

  virtual ~SharedRegion() = default;
  virtual void* State() = 0;

  enum class Hold { Owned, Recovered, Failed };
  // Recovered: the previous holder died holding the lock; the state may be
  // mid-change and the caller repairs what it must.
  virtual Hold Lock() = 0;
  virtual void Unlock() = 0;
};

struct Caller {
  std::uint32_t process;
  std::uint32_t thread;
};
// The calling process and thread. Kept per thread after its first call, so
// that a transport call asks the system nothing to learn it; a child made by
// fork() learns its own.
Caller Self();

// False only when the process is known to have ended (a zombie counts as
// ended: it will never call again).
bool ProcessAlive(std::uint32_t process);

void SleepMicroseconds(std::uint64_t microseconds);
std::uint64_t MonotonicMicroseconds();
// Sleeps until MonotonicMicroseconds() reaches `deadline`; at once when it
// has. A sleep to a moment rather than for a time does not add the system's
// lateness in waking to the next one.
void SleepUntilMicroseconds(std::uint64_t deadline);

// Value of an environment variable, empty when unset.
std::string Environment(const char* name);

}  // namespace kavemu::os
