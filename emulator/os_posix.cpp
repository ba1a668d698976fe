// POSIX side of the emulator: a shm_open region holding a robust,
// process-shared mutex ahead of the device state.
//
// Creation is serialised with flock() on the region's own descriptor. The
// kernel drops that lock when its holder dies, so a process killed while
// preparing the region cannot wedge the others: the next opener finds the
// header still zero and prepares it again.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace kavemu::os {
namespace {

// The mutex sits at the start of the region; the state follows, aligned.
constexpr std::size_t kStateOffset = (sizeof(pthread_mutex_t) + 63) / 64 * 64;

// Only the user who created the device may use it: the region is the
// device's whole state, and a region another user prepared could hold
// anything.
constexpr mode_t kRegionMode = 0600;

class PosixRegion final : public SharedRegion {
 public:
  explicit PosixRegion(void* base) : base_(base) {}
  void* State() override { return static_cast<char*>(base_) + kStateOffset; }

  Hold Lock() override {
    int rc = pthread_mutex_lock(Mutex());
    if (rc == 0) return Hold::Owned;
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(Mutex());
      return Hold::Recovered;
    }
    return Hold::Failed;
  }
  void Unlock() override { pthread_mutex_unlock(Mutex()); }

 private:
  pthread_mutex_t* Mutex() { return static_cast<pthread_mutex_t*>(base_); }
  void* base_;
};

bool InitMutex(void* base) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(static_cast<pthread_mutex_t*>(base), &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes the descriptor, and with it the creation lock, on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

SharedRegion* SharedRegion::Open(const char* name, std::size_t size, const RegionHooks& hooks,
                                 std::string& why) {
  const std::string path = std::string("/") + name;
  const std::size_t total = kStateOffset + size;
  Descriptor d;
  d.fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kRegionMode);
  if (d.fd < 0) {
    why = Errno(("shm_open " + path).c_str());
    return nullptr;
  }
  while (flock(d.fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      why = Errno("flock");
      return nullptr;
    }
  }
  struct stat st{};
  if (fstat(d.fd, &st) != 0) {
    why = Errno("fstat");
    return nullptr;
  }
  if (st.st_uid != geteuid()) {
    why = path + " belongs to another user";
    return nullptr;
  }
  const bool fresh = st.st_size == 0;
  if (fresh) {
    if (fchmod(d.fd, kRegionMode) != 0 || ftruncate(d.fd, static_cast<off_t>(total)) != 0) {
      why = Errno("preparing the region");
      return nullptr;
    }
  } else if (static_cast<std::size_t>(st.st_size) != total) {
    why = path + " has another size (another emulator version?); remove it to start afresh";
    return nullptr;
  }
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
  if (base == MAP_FAILED) {
    why = Errno("mmap");
    return nullptr;
  }
  void* state = static_cast<char*>(base) + kStateOffset;
  if (!fresh && !hooks.recognised(state, size)) {
    if (!hooks.unfinished(state, size)) {
      munmap(base, total);
      why = path + " holds something else; remove it to start afresh";
      return nullptr;
    }
  }
  if (fresh || !hooks.recognised(state, size)) {
    // Nobody else can be using the mutex: nobody gets past the creation
    // lock to a region that is not recognised.
    std::memset(base, 0, total);
    if (!InitMutex(base)) {
      munmap(base, total);
      why = "cannot initialise the region's mutex";
      return nullptr;
    }
    hooks.prepare(state, size);
  }
  flock(d.fd, LOCK_UN);
  return new PosixRegion(base);
}

namespace {

// getpid and gettid are system calls, two on every transport call; a thread
// keeps what they said. A child made by fork() has one thread, the one that
// called fork(), with its parent's answer: it forgets it. Initial-exec: the
// emulator is usually loaded with dlopen, and variables of such a library's
// dynamic TLS are missed, or worse, by tools that walk every thread's memory
// (LeakSanitizer's scan at exit crashed on them); a few bytes fit the static
// TLS that the loader keeps spare for libraries loaded later.
[[gnu::tls_model("initial-exec")]] thread_local Caller t_self{0, 0};

void ForgetSelfInChild() { t_self = Caller{0, 0}; }

[[maybe_unused]] const int g_forgetAtFork = pthread_atfork(nullptr, nullptr, &ForgetSelfInChild);

}  // namespace

Caller Self() {
  if (t_self.process == 0) {
    t_self = Caller{static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(gettid())};
  }
  return t_self;
}

bool ProcessAlive(std::uint32_t process) {
  if (process == 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", process);
  if (FILE* f = std::fopen(path, "r")) {
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (read) {
      const char* close = std::strrchr(line, ')');
      if (close && close[1] == ' ') return close[2] != 'Z' && close[2] != 'X';
    }
    return true;
  }
  return !(kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH);
}

void SleepMicroseconds(std::uint64_t microseconds) {
  timespec ts{static_cast<time_t>(microseconds / 1000000),
              static_cast<long>((microseconds % 1000000) * 1000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void SleepUntilMicroseconds(std::uint64_t deadline) {
  const timespec at{static_cast<time_t>(deadline / 1000000), static_cast<long>((deadline % 1000000) * 1000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

std::uint64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace kavemu::os
