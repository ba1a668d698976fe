// Plays a process that starts to create one of the library's shared objects
// and is killed before it is done: creates the object (it must not exist),
// takes its flock as the library does while initialising, optionally gives
// it a size, says "ready" and sleeps until killed.
//
//   shm_creator_tool <object name> <size, 0 to leave it empty>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "child_support.h"

using kavtest::child::Say;

int main(int argc, char** argv) {
  if (argc != 3) {
    Say("usage: shm_creator_tool <object> <size>");
    return 2;
  }
  const int fd = shm_open(argv[1], O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 || fchmod(fd, 0666) != 0) {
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
  for (;;) pause();
}
