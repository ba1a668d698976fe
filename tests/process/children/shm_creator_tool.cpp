// Plays a process of the library that is part-way through creating one of
// the shared objects: creates the object (it must not exist) with mode 0666,
// takes its flock as the library does while initialising, optionally gives
// it a size, and says "ready". Then, by its third argument:
//   (none)         sleeps until killed, leaving the object unfinished;
//   finish-shared  on a line from stdin, initialises the object as the
//                  shared block, lets go of the flock, attaches (counts
//                  itself in attachCount), says "done" and waits for the end
//                  of its input;
//   finish-lock    the same for a lock object, then holds the lock;
//   share-later    creates the object private (mode 0600), as the library
//                  does, and on a line from stdin first shares it as the
//                  library does (the group named by the fourth argument,
//                  mode 0660), then goes on as finish-shared.
//
//   shm_creator_tool <object name> <size, 0 to leave it empty> [finish-... | share-later <group>]
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_support.h"
#include "platform/posix_shared_layout.h"

using kavtest::child::Say;
namespace layout = kav::posix;

namespace {

template <class Segment>
Segment* Map(int fd) {
  void* base = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return base == MAP_FAILED ? nullptr : static_cast<Segment*>(base);
}

template <class Segment>
void SetHeader(Segment& segment, std::uint32_t magic) {
  segment.header.layoutVersion = layout::kLayoutVersion;
  segment.header.size = sizeof(Segment);
  std::atomic_ref<std::uint32_t>(segment.header.magic).store(magic, std::memory_order_release);
}

bool FinishSharedBlock(int fd) {
  auto* segment = Map<layout::SharedSegment>(fd);
  if (segment == nullptr) return false;
  segment->block = kav::SharedBlock{};
  SetHeader(*segment, layout::kSharedBlockMagic);
  flock(fd, LOCK_UN);
  std::atomic_ref<std::uint32_t>(segment->block.attachCount).fetch_add(1);
  return true;
}

bool FinishLock(int fd) {
  auto* segment = Map<layout::LockSegment>(fd);
  pthread_mutexattr_t attributes;
  if (segment == nullptr || pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&segment->mutex, &attributes) != 0) return false;
  SetHeader(*segment, layout::kLockMagic);
  // Taken before the flock goes, so that the waiting process cannot take it
  // first.
  const bool held = pthread_mutex_lock(&segment->mutex) == 0;
  flock(fd, LOCK_UN);
  return held;
}

// Gives the object to the group, mode 0660, as the library shares its objects.
bool Share(int fd, const char* groupName) {
  const group* entry = getgrnam(groupName);
  return entry != nullptr && fchown(fd, static_cast<uid_t>(-1), entry->gr_gid) == 0 && fchmod(fd, 0660) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string finish = argc >= 4 ? argv[3] : "";
  const bool shareLater = finish == "share-later";
  const bool known = finish.empty() || finish == "finish-shared" || finish == "finish-lock" || shareLater;
  if (!known || argc != (shareLater ? 5 : finish.empty() ? 3 : 4)) {
    Say("usage: shm_creator_tool <object> <size> [finish-shared|finish-lock|share-later <group>]");
    return 2;
  }
  const mode_t mode = shareLater ? 0600 : 0666;
  const int fd = shm_open(argv[1], O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 || fchmod(fd, mode) != 0) {
    Say("create failed");
    return 1;
  }
  if (flock(fd, LOCK_EX) != 0) {
    Say("flock failed");
    return 1;
  }
  const long size = std::strtol(argv[2], nullptr, 10);
  if (size > 0 && ftruncate(fd, size) != 0) {
    Say("ftruncate failed");
    return 1;
  }
  Say("ready");
  if (finish.empty()) {
    for (;;) pause();
  }

  std::string line;
  kavtest::child::ReadCommand(line);
  if (shareLater && !Share(fd, argv[4])) {
    Say("share failed");
    return 1;
  }
  const bool done = finish == "finish-lock" ? FinishLock(fd) : FinishSharedBlock(fd);
  Say(done ? "done" : "finish failed");
  kavtest::child::ReadCommand(line);
  return done ? 0 : 1;
}
