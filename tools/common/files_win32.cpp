#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "files_system.h"
#include "system_text_win32.h"

namespace kavro::files_system {
bool KindOf(std::FILE* file, Kind& kind) {
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) != 0) return false;
  if ((st.st_mode & _S_IFMT) == _S_IFREG)
    kind = Kind::Regular;
  else if ((st.st_mode & _S_IFMT) == _S_IFDIR)
    kind = Kind::Directory;
  else if ((st.st_mode & _S_IFMT) == _S_IFCHR || (st.st_mode & _S_IFMT) == _S_IFIFO)
    kind = Kind::Stream;
  else
    kind = Kind::Other;
  return true;
}

std::FILE* BinaryStdin() {
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

std::FILE* BinaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return stdout;
}

std::FILE* CreateNew(const std::string& path) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return file;
}

std::string Sync(std::FILE* file) {
  if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) return std::strerror(errno);
  return {};
}

std::string Replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return SystemText(GetLastError());
}

bool MayWrite(const std::string& path) { return _access(path.c_str(), 2) == 0; }

// A console program's standard handles are the console's or the caller's
// redirections; the system gives no way to start one with them closed that
// the C library does not already turn into failing writes.
void GuardStandardStreams() {}

}  // namespace kavro::files_system
