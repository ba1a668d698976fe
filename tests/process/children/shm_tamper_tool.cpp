// Plays a user who tries to get at one of the library's objects by every
// way the system offers, and says of each try whether it got through:
//   open-rw, open-ro   shm_open for reading and writing, for reading
//   create             shm_open with O_CREAT, as a careless program would
//   truncate           truncate the object's file to 0 bytes
//   chmod              make it readable and writable by everyone
//   remove             shm_unlink
// Each prints "<try> done" or "<try> refused <errno>".
//
//   shm_tamper_tool <object name>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "child_support.h"

using kavtest::child::Say;

namespace {

void Report(const char* what, bool done) {
  if (done) {
    Say("%s done", what);
  } else {
    Say("%s refused %d", what, errno);
  }
}

bool Opened(int fd) {
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    Say("usage: shm_tamper_tool /<object>");
    return 2;
  }
  const char* object = argv[1];
  const std::string file = std::string("/dev/shm") + object;
  Report("open-rw", Opened(shm_open(object, O_RDWR | O_NOFOLLOW, 0)));
  Report("open-ro", Opened(shm_open(object, O_RDONLY | O_NOFOLLOW, 0)));
  Report("create", Opened(shm_open(object, O_RDWR | O_CREAT | O_NOFOLLOW, 0666)));
  Report("truncate", truncate(file.c_str(), 0) == 0);
  Report("chmod", chmod(file.c_str(), 0666) == 0);
  Report("remove", shm_unlink(object) == 0);
  return 0;
}
