// The platform layer on Linux (and other POSIX systems with robust mutexes).
//
// The shared block and each named lock live in their own POSIX shared-memory
// object (see posix_shared_layout.h); the locks are robust, recursive,
// process-shared pthread mutexes, which give the three properties the core
// relies on: one owning thread counting its holds, one lock for all
// processes, and a holder that died reported as abandoned.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/posix_access.h"
#include "platform/posix_shared_layout.h"
#include "platform/posix_version_record.h"

namespace kav::posix {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Serialises the initialisation of one object among all processes. The
// kernel drops a flock when its holder dies, so a creator killed half-way
// never leaves the others waiting.
class InitialisationLock {
 public:
  explicit InitialisationLock(int fd) : fd_(fd) {
    int rc;
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
  }
  ~InitialisationLock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  InitialisationLock(const InitialisationLock&) = delete;
  InitialisationLock& operator=(const InitialisationLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// The wait for objects that processes of other users are making: a new
// object is private to its creator (0600) until the creator shares it, a
// moment later, and cannot be opened here meanwhile. One attach waits
// kSharingLimit at most in all, from its first wait on: sharing follows
// creation at once, so an object still private by then was left so by a
// creator that died in between (or one stopped or starved of the processor
// for that long), and is refused.
class SharingWait {
 public:
  // Waits while the object is private to another user: true as soon as it
  // is not (shared, or gone), so that opening it is worth another try; false
  // when it was not private to another user in the first place, or still is
  // when the time is up.
  bool Await(const char* name) {
    if (!PrivateToAnotherUser(name)) return false;
    if (giveUp_ == Clock::time_point{}) giveUp_ = Clock::now() + kSharingLimit;
    while (Clock::now() < giveUp_) {
      std::this_thread::sleep_for(kSharingPoll);
      if (!PrivateToAnotherUser(name)) return true;
    }
    return false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // As long as the device emulator waits for its own objects in the same
  // state: a program loads both, and a creator stalled for a while is then
  // waited for, or refused, by both alike. The two are separate programs
  // (the emulator stands for the device's own transport and shares no code
  // with the library), so the value is written in each.
  static constexpr std::chrono::milliseconds kSharingLimit{2000};
  static constexpr std::chrono::milliseconds kSharingPoll{2};
  Clock::time_point giveUp_{};
};

// Opens the object without O_CREAT first: with fs.protected_regular, an
// O_CREAT open of another user's file in the sticky shm directory fails even
// when the file exists. Only a missing object is created, exclusively, and
// only by a process that may give it to the device group. It is created
// private (0600) and shared (group, 0660) at once; a creator that dies in
// between leaves it to be shared by the next process of its user, which
// finishes it (AttachSegment). Another user's process that comes in between
// waits for the sharing. `refusal` says why, where there is more to say than
// that the object could not be had.
int OpenObject(const char* name, bool mayCreate, SharingWait& sharing, std::string& refusal) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  // Bounded: each turn means another process created, shared or removed the
  // object between our two opens.
  for (int turn = 0; turn < 8; ++turn) {
    const int fd = shm_open(name, kFlags, 0);
    if (fd >= 0) return fd;
    if (errno == EACCES) {
      if (sharing.Await(name)) continue;
      refusal = NoAccessRefusal(name);
      return -1;
    }
    if (errno != ENOENT || !mayCreate) return -1;
    if (!MayMakeObjects()) {
      refusal = NotAMemberRefusal(name);
      return -1;
    }
    const int created = shm_open(name, kFlags | O_CREAT | O_EXCL, kPrivateObjectMode);
    if (created >= 0) {
      if (!ShareObject(created)) {
        close(created);
        return -1;
      }
      return created;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool InitialiseMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                  pthread_mutex_init(&mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

bool InitialiseBody(SharedSegment& segment) {
  segment.block = SharedBlock{};
  return true;
}
bool InitialiseBody(LockSegment& segment) { return InitialiseMutex(segment.mutex); }

std::string WordSizeRefusal(const char* object, std::uint32_t creatorBits) {
  return "the shared memory object " + std::string(object) + " was made by a " + std::to_string(creatorBits) +
         "-bit process and this process is " + std::to_string(kWordBits) +
         "-bit: 32-bit and 64-bit applications cannot use the device at the same time";
}

// Opens (or, when allowed, creates) one object and maps it, initialising it
// when nobody has finished doing so. Every process follows the same steps
// under the object's flock, so it does not matter who created the object:
// the first to hold the flock on an unfinished object finishes it. Nothing is
// mapped before the size is known to be ours (a mapping past the end of a
// shorter object faults on access). Null when the object is not ours; an
// object of the other word size also says why in `refusal`.
template <class Segment>
Segment* AttachSegment(const char* name, bool mayCreate, std::uint32_t magic, SharingWait& sharing,
                       std::string& refusal) {
  constexpr std::size_t kSize = sizeof(Segment);
  Descriptor fd(OpenObject(name, mayCreate, sharing, refusal));
  if (!fd) return nullptr;
  InitialisationLock initialisation(fd.get());
  if (!initialisation.Held()) return nullptr;

  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  // Only an object that the device group alone can reach is trusted. Its
  // owner's processes put one right (a creator that died before sharing
  // it, an older version's 0666); nobody else uses it.
  if (!SharedAsItShouldBe(status) && !(status.st_uid == geteuid() && ShareObject(fd.get()))) {
    refusal = WronglySharedRefusal(name, status);
    return nullptr;
  }
  SegmentHeader header{};
  if (pread(fd.get(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    if (const std::uint32_t bits = ForeignWordBits(header, magic)) {
      refusal = WordSizeRefusal(name, bits);
      return nullptr;
    }
  }
  if (status.st_size == 0) {
    if (ftruncate(fd.get(), static_cast<off_t>(kSize)) != 0) return nullptr;
  } else if (static_cast<std::size_t>(status.st_size) != kSize) {
    return nullptr;
  }

  void* base = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return nullptr;
  auto* segment = static_cast<Segment*>(base);
  std::atomic_ref<std::uint32_t> segmentMagic(segment->header.magic);
  const std::uint32_t found = segmentMagic.load(std::memory_order_acquire);
  if (found == 0) {
    // Fresh, or left unfinished by a creator that died: no process uses an
    // object before its magic is set, so it is ours to initialise.
    if (!InitialiseBody(*segment)) {
      munmap(base, kSize);
      return nullptr;
    }
    segment->header.layoutVersion = kLayoutVersion;
    segment->header.size = static_cast<std::uint32_t>(kSize);
    segment->header.creatorBits = kWordBits;
    segmentMagic.store(magic, std::memory_order_release);
    return segment;
  }
  if (found != magic || segment->header.layoutVersion != kLayoutVersion ||
      segment->header.size != kSize) {
    munmap(base, kSize);
    return nullptr;
  }
  return segment;
}

#if defined(__SANITIZE_THREAD__)
#define KAV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAV_THREAD_SANITIZER 1
#endif
#endif

// Waits for the mutex until the deadline (monotonic clock).
#ifdef KAV_THREAD_SANITIZER
// ThreadSanitizer (GCC 12's and clang 14's) does not intercept
// pthread_mutex_clocklock, and takes a pthread_mutex_timedlock that hands
// on an abandoned lock for a failed wait: either way it would not see the
// lock taken, report its release as that of a lock nobody holds, and lose
// what the lock orders. Under it the timed wait tries the lock every 50 us
// instead, which it follows in every outcome.
int TimedLock(pthread_mutex_t* mutex, const timespec& deadline) {
  for (;;) {
    const int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY) return rc;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      return ETIMEDOUT;
    }
    timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
  }
}
#else
int TimedLock(pthread_mutex_t* mutex, const timespec& deadline) {
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
}
#endif

LockWait LockOutcome(int rc, pthread_mutex_t* mutex) {
  switch (rc) {
    case 0:
      return LockWait::Owned;
    case EOWNERDEAD:
      // The holder died holding it. We hold it now; marking it consistent
      // keeps it usable after we release it.
      pthread_mutex_consistent(mutex);
      return LockWait::Abandoned;
    case EBUSY:
      return LockWait::Busy;
    default:  // ENOTRECOVERABLE, EAGAIN (hold count exhausted), EINVAL
      return LockWait::Failed;
  }
}

class PosixPlatform final : public Platform {
 public:
  SharedBlock* SharedState() override {
    if (shared_ == nullptr) {
      shared_ = AttachSegment<SharedSegment>(kSharedBlockObject, true, kSharedBlockMagic, sharing_, refusal_);
    }
    return shared_ != nullptr ? &shared_->block : nullptr;
  }

  LockHandle CreateNamedLock(const char* name) override { return MapLock(name, true); }
  LockHandle OpenNamedLock(const char* name) override { return MapLock(name, false); }

  LockWait WaitLock(LockHandle lock) override {
    if (lock == nullptr) return LockWait::Failed;
    auto* mutex = static_cast<pthread_mutex_t*>(lock);
    return LockOutcome(pthread_mutex_lock(mutex), mutex);
  }

  LockWait TryLock(LockHandle lock) override {
    if (lock == nullptr) return LockWait::Failed;
    auto* mutex = static_cast<pthread_mutex_t*>(lock);
    return LockOutcome(pthread_mutex_trylock(mutex), mutex);
  }

  // The deadline is on the monotonic clock, so that a change of the
  // system's time neither cuts the wait short nor stretches it.
  LockWait WaitLockFor(LockHandle lock, std::uint32_t milliseconds) override {
    if (lock == nullptr) return LockWait::Failed;
    auto* mutex = static_cast<pthread_mutex_t*>(lock);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long nanoseconds = deadline.tv_nsec + static_cast<long long>(milliseconds) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    const int rc = TimedLock(mutex, deadline);
    return rc == ETIMEDOUT ? LockWait::Busy : LockOutcome(rc, mutex);
  }

  void ReleaseLock(LockHandle lock) override {
    if (lock != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(lock));
  }

  // Forgets the handle but keeps the object mapped until the process ends.
  // A thread of this process may still hold the mutex (an application that
  // took it through Kavro_GetMutexHandle and then exits); the kernel can
  // hand such a lock on as abandoned only while the mutex stays mapped.
  // Unmapped, it would stay held by a dead thread for good, and every later
  // process would wait on it for ever.
  bool CloseLock(LockHandle lock) override {
    std::lock_guard<std::mutex> guard(locksMutex_);
    auto found = std::find(locks_.begin(), locks_.end(), static_cast<pthread_mutex_t*>(lock));
    if (found == locks_.end()) return false;
    locks_.erase(found);
    return true;
  }

  const char* TransportFileName() override { return "libKavUSB20.so"; }

  LibraryHandle OpenLibrary(const char* file) override {
    return file != nullptr ? dlopen(file, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }
  void* FindSymbol(LibraryHandle library, const char* name) override {
    return library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
  }
  void CloseLibrary(LibraryHandle library) override {
    if (library != nullptr) dlclose(library);
  }

  // The record is part of the library image itself, so the running image's
  // own bytes are the record the running code came from. Nothing to ask of
  // the system.
  bool OwnVersionRecord(ModuleHandle module, std::vector<std::uint8_t>& record) override {
    if (module == nullptr) return false;
    const std::span<const std::uint8_t> running = RunningVersionRecord();
    record.assign(running.begin(), running.end());
    return true;
  }
  bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                         const void** value, std::uint32_t* length) override {
    return posix::QueryVersionValue(record, subBlock, value, length);
  }

  void ShowError(const char* caption, const char* text) override {
    std::string line;
    line.append(caption != nullptr ? caption : "").append(": ").append(text != nullptr ? text : "");
    line.push_back('\n');
    WriteToStderr(line.data(), line.size());
  }

  void Pause(std::uint32_t milliseconds) override {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  // What the attach's refusal can add about an object that was not used.
  const std::string& Refusal() const { return refusal_; }

 private:
  LockHandle MapLock(const char* name, bool mayCreate) {
    const std::string object = LockObjectName(name);
    if (object.empty()) return nullptr;
    LockSegment* segment = AttachSegment<LockSegment>(object.c_str(), mayCreate, kLockMagic, sharing_, refusal_);
    if (segment == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(locksMutex_);
    locks_.push_back(&segment->mutex);
    return &segment->mutex;
  }

  SharedSegment* shared_ = nullptr;
  SharingWait sharing_;
  std::string refusal_;  // why an object could not be used, where there is more to say
  std::mutex locksMutex_;
  std::vector<pthread_mutex_t*> locks_;
};

// Made at the first call and never destroyed, like the mappings: a thread
// still inside the library while the process exits must not find them gone.
PosixPlatform& TheProcessPlatform() {
  static PosixPlatform* const platform = new PosixPlatform();
  return *platform;
}

}  // namespace

Platform& ThisPlatform() { return TheProcessPlatform(); }

std::string RefusalDetail() { return TheProcessPlatform().Refusal(); }

ModuleHandle OwnModule() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(&OwnModule), &info) != 0 ? info.dli_fbase : nullptr;
}

long CurrentProcess() { return static_cast<long>(getpid()); }

void WriteToStderr(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

}  // namespace kav::posix
