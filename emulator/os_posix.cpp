// POSIX side of the emulator: a shm_open region holding a robust,
// process-shared mutex ahead of the device state, shared by the members of
// the device group (os_posix_group.h).
//
// Preparation is serialised with flock() on the region's own descriptor.
// The kernel drops that lock when its holder dies, so a process killed while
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
#include "os_posix_group.h"

namespace kavemu::os {
namespace {

// The mutex sits at the start of the region; the state follows, aligned.
constexpr std::size_t kStateOffset = (sizeof(pthread_mutex_t) + 63) / 64 * 64;

// How long a region that another member is still making (created, not yet
// handed to the group) is waited for before it counts as refused: its maker
// hands it over straight after creating it, unless it dies.
constexpr std::uint64_t kMakingWaitUs = 2'000'000;
constexpr std::uint64_t kMakingPollUs = 1000;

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

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lets go of the creation lock and closes the descriptor on every path. The
// unlock is needed: a mapping of the object keeps its open file, and with it
// the lock, alive after the close.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    close(fd);
  }
};

enum class Outcome { Done, Again, Refused };

// Opens the region's object, making it for the device group when it is
// missing and this process may. Opened without O_CREAT first: with
// fs.protected_regular, an O_CREAT open of another user's file in the
// sticky shm directory fails even when the file exists. Again, only while
// `mayWait`: another process made the object meanwhile, or a member is still
// making it.
Outcome OpenObject(const std::string& object, bool mayWait, int& fd, std::string& why) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  fd = shm_open(object.c_str(), kFlags, 0);
  if (fd >= 0) return Outcome::Done;
  if (errno == EACCES) {
    struct stat status {};
    const std::string file = group::kObjectDirectory + object;
    if (mayWait && stat(file.c_str(), &status) == 0 && group::BeingMadeByAnother(status)) return Outcome::Again;
    why = group::NoAccessRefusal(object);
    return Outcome::Refused;
  }
  if (errno != ENOENT) {
    why = Errno("shm_open " + object);
    return Outcome::Refused;
  }
  if (!group::MayMakeObjects()) {
    why = group::NotAMemberRefusal(object);
    return Outcome::Refused;
  }
  fd = shm_open(object.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    if (errno == EEXIST && mayWait) return Outcome::Again;
    why = Errno("shm_open " + object);
    return Outcome::Refused;
  }
  if (!group::ShareObject(fd)) {
    why = Errno("giving " + object + " to the device group");
    return Outcome::Refused;
  }
  return Outcome::Done;
}

// Opens the object, checks that only the device group can reach it, and
// maps it, preparing it when nobody has finished doing so.
Outcome Attach(const std::string& object, std::size_t size, const RegionHooks& hooks, bool mayWait, void*& base,
               std::string& why) {
  const std::size_t total = kStateOffset + size;
  Descriptor d;
  const Outcome opened = OpenObject(object, mayWait, d.fd, why);
  if (opened != Outcome::Done) return opened;
  while (flock(d.fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      why = Errno("flock");
      return Outcome::Refused;
    }
  }
  struct stat st{};
  if (fstat(d.fd, &st) != 0) {
    why = Errno("fstat");
    return Outcome::Refused;
  }
  // The region is the device's whole state, trusted by every member: only
  // one that the device group alone can reach is used. Its owner's
  // processes put it right (a maker that died before sharing it); root,
  // which opens anything, waits for one being made like everyone else.
  if (!group::SharedAsItShouldBe(st)) {
    if (st.st_uid == geteuid()) {
      if (!group::ShareObject(d.fd)) {
        why = group::WronglySharedRefusal(object, st);
        return Outcome::Refused;
      }
    } else if (mayWait && group::BeingMadeByAnother(st)) {
      return Outcome::Again;
    } else {
      why = group::WronglySharedRefusal(object, st);
      return Outcome::Refused;
    }
  }
  const bool fresh = st.st_size == 0;
  if (fresh) {
    if (ftruncate(d.fd, static_cast<off_t>(total)) != 0) {
      why = Errno("preparing " + object);
      return Outcome::Refused;
    }
  } else if (static_cast<std::size_t>(st.st_size) != total) {
    why = object + " has another size (another emulator version?); remove it to start afresh";
    return Outcome::Refused;
  }
  base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
  if (base == MAP_FAILED) {
    why = Errno("mmap");
    return Outcome::Refused;
  }
  void* state = static_cast<char*>(base) + kStateOffset;
  if (!fresh && !hooks.recognised(state, size) && !hooks.unfinished(state, size)) {
    munmap(base, total);
    why = object + " holds something else; remove it to start afresh";
    return Outcome::Refused;
  }
  if (fresh || !hooks.recognised(state, size)) {
    // Nobody else can be using the mutex: nobody gets past the creation
    // lock to a region that is not recognised.
    std::memset(base, 0, total);
    if (!InitMutex(base)) {
      munmap(base, total);
      why = "cannot initialise the mutex of " + object;
      return Outcome::Refused;
    }
    hooks.prepare(state, size);
  }
  return Outcome::Done;
}

}  // namespace

SharedRegion* SharedRegion::Open(const char* name, std::size_t size, const RegionHooks& hooks,
                                 std::string& why) {
  const std::string object = std::string("/") + name;
  const std::uint64_t giveUp = MonotonicMicroseconds() + kMakingWaitUs;
  for (;;) {
    void* base = nullptr;
    switch (Attach(object, size, hooks, MonotonicMicroseconds() < giveUp, base, why)) {
      case Outcome::Done:
        return new PosixRegion(base);
      case Outcome::Refused:
        return nullptr;
      case Outcome::Again:
        SleepMicroseconds(kMakingPollUs);
        break;
    }
  }
}

namespace {

// getpid and gettid are system calls, two on every transport call; a thread
// keeps what they said. A child made by fork() has one thread, the one that
// called fork(), with its parent's answer: it forgets it. Initial-exec: the
// emulator is usually loaded with dlopen, and variables of such a library's
// dynamic TLS are missed, or worse, by tools that walk every thread's memory
// (LeakSanitizer's scan at exit can crash on them); a few bytes fit the
// static TLS that the loader keeps spare for libraries loaded later.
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
