// POSIX side of the tracing and replay transports.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "trace_os.h"

namespace kavtrace::os {
namespace {

// Call it straight after the failure, before another library call can change errno.
std::string Errno() { return std::strerror(errno); }

// write() until every byte is out or it fails: a regular file takes a whole
// record in one call; the loop only covers a signal that interrupts it.
bool WriteAll(int fd, const void* bytes, std::size_t size, std::string& why) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too; otherwise the loop would repeat without progress.
    if (n <= 0) {
      why = n < 0 ? Errno() : "nothing written";
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void* LoadLibraryFile(const std::string& path, std::string& why) {
  // RTLD_NOW resolves undefined functions during the load, so a missing one is reported here and
  // not at its first use. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
  // later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : "cannot be loaded";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

std::string OwnDirectory() {
  Dl_info info{};
  // Looks up the address of this very function, which gives the shared library that contains it
  // and not the program that loaded it. "/opt/x/libt.so" yields "/opt/x".
  if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since its meaning would change with the working directory.
  return dir != nullptr && dir[0] == '/' ? dir : "/tmp";
}

char PathSeparator() { return '/'; }

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::int64_t NowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds are cut, not rounded: 1999 ns counts as 1 microsecond.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A registration cannot be taken back and each call adds another, so register a handler once.
void AtForkChild(void (*child)()) { pthread_atfork(nullptr, nullptr, child); }

AppendFile::~AppendFile() {
  if (handle_ != kNone) close(static_cast<int>(handle_));
}

bool AppendFile::CreateOwn(const std::string& path, const std::uint8_t* header, std::size_t size, std::string& why) {
  // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out of
  // programs started with exec.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = Errno();
    return false;
  }
  if (!WriteAll(fd, header, size, why)) {
    close(fd);
    return false;
  }
  // Set only after the header is written, so IsOpen() implies a header. The object must not hold a
  // file already, as the old handle is overwritten without being closed.
  handle_ = fd;
  return true;
}

bool AppendFile::OpenShared(const std::string& path, const std::uint8_t* header, std::size_t size,
                            bool (*accept)(const std::uint8_t*, std::size_t), std::string& why) {
  // The header goes into a file of our own first, which is then linked in
  // under the name: link() fails rather than replace, so the file appears
  // with its header or not at all.
  std::string temporary = path + ".XXXXXX";
  // mkstemp fills in the X's in place and creates the file for its owner alone, hence the fchmod
  // to 0644. The file lies beside the target because link() cannot cross file systems.
  const int made = mkstemp(temporary.data());
  if (made >= 0) {
    const bool written = WriteAll(made, header, size, why) && fchmod(made, 0644) == 0;
    close(made);
    const bool linked = written && link(temporary.c_str(), path.c_str()) == 0;
    // Saved before unlink(), which may change errno.
    const int linkError = errno;
    unlink(temporary.c_str());
    if (!written) return false;
    // EEXIST means that the file was there already or another process was quicker; its header is
    // then checked below like any other.
    if (!linked && linkError != EEXIST) {
      why = std::strerror(linkError);
      return false;
    }
  } else if (errno != EEXIST && access(path.c_str(), F_OK) != 0) {
    // The directory takes no new file, and there is none to append to.
    why = Errno();
    return false;
  }
  // Opened for reading as well, for the header check. There is no O_CREAT, so a file removed in
  // the meantime is an error and does not come back without a header.
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    why = Errno();
    return false;
  }
  std::uint8_t first[64];
  // An empty file gives a count of 0, so `accept` must look at the count before the bytes, and it
  // sees 64 bytes at most.
  const ssize_t n = pread(fd, first, sizeof first, 0);
  if (n < 0 || !accept(first, static_cast<std::size_t>(n))) {
    why = "it holds something other than a trace; it is left as it is";
    close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool AppendFile::Append(const void* bytes, std::size_t size, std::string& why) {
  // With no file open this returns false and leaves `why` as it was.
  return handle_ != kNone && WriteAll(static_cast<int>(handle_), bytes, size, why);
}

void AppendFile::Forget() {
  if (handle_ != kNone) close(static_cast<int>(handle_));
  // Keeps the destructor from closing the same descriptor again, and lets the object be opened
  // anew.
  handle_ = kNone;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = Errno();
    return false;
  }
  out.clear();
  std::uint8_t buffer[65536];
  // Reads to the end and not to a size taken beforehand, so a file that is still growing is
  // handled. After an error `out` keeps what was read so far.
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = Errno();
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

bool AppendText(const std::string& path, const std::string& text, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = Errno();
    return false;
  }
  const bool written = WriteAll(fd, text.data(), text.size(), why);
  close(fd);
  return written;
}

void Report(const std::string& line) {
  // Joined with its newline first, so that the line normally goes out in one write.
  const std::string text = line + "\n";
  std::string ignored;
  WriteAll(STDERR_FILENO, text.data(), text.size(), ignored);
}

}  // namespace kavtrace::os
