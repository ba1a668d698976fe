/*
 * Implements the file calls on POSIX descriptors, reached from stdio streams through fileno(). A
 * writer goes from CreateNew through Sync to Replace, so the bytes are on disk before the new name
 * shows. GuardStandardStreams has to run before other files are opened, while numbers 0 to 2 can
 * still be claimed.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files_system.h"

namespace kavro::files_system {

bool KindOf(std::FILE* file, Kind& kind) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) return false;
  if (S_ISREG(st.st_mode))
    kind = Kind::Regular;
  else if (S_ISDIR(st.st_mode))
    kind = Kind::Directory;
  else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))
    kind = Kind::Stream;
  else
    kind = Kind::Other;
  return true;
}

std::FILE* BinaryStdin() { return stdin; }
std::FILE* BinaryStdout() { return stdout; }

std::FILE* CreateNew(const std::string& path) {
  // O_EXCL makes the existence check and the creation one step; the umask trims 0666.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // close() may change errno, and the caller needs fdopen's reason.
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

std::string Sync(std::FILE* file) {
  if (std::fflush(file) != 0) return std::strerror(errno);
  // A file system that cannot sync (EINVAL) has nothing better to offer.
  if (fsync(fileno(file)) != 0 && errno != EINVAL) return std::strerror(errno);
  return {};
}

std::string Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
}

bool MayWrite(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

void GuardStandardStreams() {
  // Ascending order matters: when fd 1 is tried, 0 is already taken, so open() cannot land below
  // it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd itself.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kavro::files_system
