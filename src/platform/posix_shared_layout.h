// The machine-wide objects of the POSIX build, as every process sees them.
//
// Each object is a POSIX shared-memory object that opens with a
// SegmentHeader. A process trusts an object only when its size, magic, layout
// version and recorded size are all ours; the magic is written last when an
// object is initialised, so a magic of 0 marks an initialisation that never
// finished (its creator died). The real-process tests read the objects
// through this header the way a second process would.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kav::posix {

struct SegmentHeader {
  std::uint32_t magic;
  std::uint32_t layoutVersion;
  std::uint32_t size;         // of the whole object, header included
  std::uint32_t creatorBits;  // word size of the process that made it (0: not recorded)
};

inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::uint32_t kSharedBlockMagic = 0x4B415653;  // "SVAK" in memory
inline constexpr std::uint32_t kLockMagic = 0x4B41564C;         // "LVAK" in memory

// Readable and writable by the owner and the device group, nothing for
// anyone else: the users of the device are the members of one group (see
// platform_posix.cpp), so they share its lock and its block, and nobody
// else can open them. Set with fchown and fchmod, never left to the umask.
inline constexpr unsigned kObjectMode = 0660;

// A new object's mode from its creation until its creator shares it, a
// moment later: no other user can open it meanwhile.
inline constexpr unsigned kPrivateObjectMode = 0600;

// Where the system keeps the objects as files (for what a refusal says).
inline constexpr const char* kObjectDirectory = "/dev/shm";

inline constexpr const char* kSharedBlockObject = "/kav4600u_shared";

// 32 or 64. The locks are laid out differently for the two (a pthread_mutex_t
// is 24 bytes on i386 and 40 on x86_64), so 32-bit and 64-bit processes can
// never share the objects: whoever comes second is refused.
inline constexpr std::uint32_t kWordBits = sizeof(void*) * 8;

// The word size of the process that made an object of ours, when it is the
// other one; 0 when it is this process's own, or not recorded.
inline std::uint32_t ForeignWordBits(const SegmentHeader& header, std::uint32_t magic) {
  if (header.magic != magic || (header.creatorBits != 32 && header.creatorBits != 64)) return 0;
  return header.creatorBits != kWordBits ? header.creatorBits : 0;
}

struct SharedSegment {
  SegmentHeader header;
  SharedBlock block;
};

// A robust, recursive, process-shared mutex. Its size differs between ABIs
// (32- and 64-bit processes), so the size check keeps a process from using a
// lock laid out for another.
struct LockSegment {
  SegmentHeader header;
  pthread_mutex_t mutex;
};

// The shared-memory object of a named lock: "/" and the lock's name. Empty
// for a name that cannot be one (empty, too long, or holding a '/').
inline std::string LockObjectName(const char* lockName) {
  constexpr std::size_t kMaxName = 200;
  if (lockName == nullptr) return {};
  const std::size_t length = std::strlen(lockName);
  if (length == 0 || length > kMaxName || std::strchr(lockName, '/') != nullptr) return {};
  return std::string("/") + lockName;
}

}  // namespace kav::posix
