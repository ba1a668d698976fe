/*
 * Opens the library's shared-memory objects by name through the ordinary POSIX calls, so a test
 * reads and changes the same memory as the processes under test. The inspecting calls open a
 * descriptor, query it and close it before returning, and they report failure as nullopt or false.
 * The shared block is read through a private copy that is checked against the library's header
 * before use. WriteImageBusy and MappedLock instead map the live object, since their changes have
 * to reach other processes.
 */
#include "shared_objects.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix_shared_layout.h"
#include "process/process_state.h"

namespace kavtest::shm {
namespace {

// Where Linux keeps POSIX shared-memory objects; only for the symbolic-link
// case, which shm_open cannot make.
constexpr const char* kShmDirectory = "/dev/shm";

// Owns one descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice. A negative value, as a failed shm_open returns, is kept and
// never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies the object representation, padding included, so the result has the exact size and layout
// of the mapped segment.
template <class Segment>
std::vector<std::uint8_t> Bytes(const Segment& segment) {
  std::vector<std::uint8_t> bytes(sizeof segment);
  std::memcpy(bytes.data(), &segment, sizeof segment);
  return bytes;
}

}  // namespace

std::string SharedBlockObject() { return kav::posix::kSharedBlockObject; }
std::string LockObject(const char* lockName) { return kav::posix::LockObjectName(lockName); }
std::string DeviceLockObject() { return LockObject(kav::kDeviceLockName); }
std::string ImageOwnerLockObject() { return LockObject(kav::kImageOwnerLockName); }

bool Exists(const std::string& object) {
  // False means only that the name could not be opened for reading: a symbolic link under it is
  // refused by O_NOFOLLOW and also gives false.
  Fd fd(shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW, 0));
  return fd.get() >= 0;
}

// Only the name goes away; a process that has the object mapped keeps its memory. The result is
// ignored, so a missing object is no error.
void Remove(const std::string& object) { shm_unlink(object.c_str()); }

std::optional<std::vector<std::uint8_t>> Contents(const std::string& object) {
  Fd fd(shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW, 0));
  struct stat status {};
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  // One pread may return less than asked, so reading resumes at `done`. An object that shrinks
  // meanwhile yields 0 and ends in nullopt, while an empty object skips the loop and gives an
  // empty vector.
  while (done < bytes.size()) {
    const ssize_t got = pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::optional<mode_t> Mode(const std::string& object) {
  Fd fd(shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW, 0));
  struct stat status {};
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0) return std::nullopt;
  // Drops the file type bits: 0100666 becomes 0666.
  return status.st_mode & 07777;
}

std::optional<std::pair<uid_t, gid_t>> Owners(const std::string& object) {
  Fd fd(shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW, 0));
  struct stat status {};
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0) return std::nullopt;
  return std::make_pair(status.st_uid, status.st_gid);
}

bool Reown(const std::string& object, uid_t owner, gid_t group, mode_t mode) {
  Fd fd(shm_open(object.c_str(), O_RDWR | O_NOFOLLOW, 0));
  // The mode is set last because a change of owner can clear the set-ID bits.
  return fd.get() >= 0 && fchown(fd.get(), owner, group) == 0 && fchmod(fd.get(), mode) == 0;
}

std::string DeviceGroupName() { return KAVTEST_DEVICE_GROUP; }

std::optional<gid_t> DeviceGroupId() {
  if (const struct group* g = getgrnam(KAVTEST_DEVICE_GROUP)) return g->gr_gid;
  return std::nullopt;
}

std::optional<kav::SharedBlock> ReadSharedBlock() {
  using kav::posix::SharedSegment;
  const auto bytes = Contents(SharedBlockObject());
  // The size must match before the copy, or memcpy could read past the end of `bytes`.
  if (!bytes || bytes->size() != sizeof(SharedSegment)) return std::nullopt;
  SharedSegment segment;
  std::memcpy(&segment, bytes->data(), sizeof segment);
  // The creator's word size is not compared, so a block marked by the other word size is still
  // read if its size and layout version agree.
  if (segment.header.magic != kav::posix::kSharedBlockMagic ||
      segment.header.layoutVersion != kav::posix::kLayoutVersion ||
      segment.header.size != sizeof(SharedSegment)) {
    return std::nullopt;
  }
  return segment.block;
}

bool WriteImageBusy(std::uint32_t value) {
  using kav::posix::SharedSegment;
  // Also ensures the object has its full size, since touching a mapped page beyond its end raises
  // SIGBUS.
  if (!ReadSharedBlock()) return false;
  Fd fd(shm_open(SharedBlockObject().c_str(), O_RDWR | O_NOFOLLOW, 0));
  if (fd.get() < 0) return false;
  void* base = mmap(nullptr, sizeof(SharedSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return false;
  auto* segment = static_cast<SharedSegment*>(base);
  // Other processes may use this word at the same moment, so the store has to be atomic.
  std::atomic_ref<std::uint32_t>(segment->block.imageBusy).store(value);
  munmap(base, sizeof(SharedSegment));
  return true;
}

bool Plant(const std::string& object, const std::vector<std::uint8_t>& bytes) {
  Fd fd(shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  // The umask trims the mode given to shm_open, for example 0666 to 0644 under 022; fchmod
  // restores it so that other users can open the object.
  if (fd.get() < 0 || fchmod(fd.get(), 0666) != 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool PlantSymlink(const std::string& object, const std::string& targetObject) {
  // Object names begin with '/'; the link is relative, inside the directory.
  const std::string link = std::string(kShmDirectory) + object;
  // Skipping the slash turns a target "/a" into "a", resolved within the link's own directory. The
  // target need not exist.
  return symlink(targetObject.c_str() + 1, link.c_str()) == 0;
}

std::size_t SharedObjectSize() { return sizeof(kav::posix::SharedSegment); }
std::size_t LockObjectSize() { return sizeof(kav::posix::LockSegment); }

std::vector<std::uint8_t> ValidSharedBlockBytes() {
  kav::posix::SharedSegment segment{};
  segment.header = {kav::posix::kSharedBlockMagic, kav::posix::kLayoutVersion,
                    static_cast<std::uint32_t>(sizeof segment), kav::posix::kWordBits};
  return Bytes(segment);
}

std::vector<std::uint8_t> ValidLockHeaderBytes() {
  kav::posix::LockSegment segment{};
  segment.header = {kav::posix::kLockMagic, kav::posix::kLayoutVersion,
                    static_cast<std::uint32_t>(sizeof segment), kav::posix::kWordBits};
  return Bytes(segment);
}

// Both members are set only after every check has passed, so any early return leaves Valid() false
// and the destructor with nothing to unmap. The mapping outlives the descriptor, which closes when
// the constructor returns.
MappedLock::MappedLock(const std::string& object) {
  using kav::posix::LockSegment;
  Fd fd(shm_open(object.c_str(), O_RDWR | O_NOFOLLOW, 0));
  struct stat status {};
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0 ||
      static_cast<std::size_t>(status.st_size) != sizeof(LockSegment)) {
    return;
  }
  void* base = mmap(nullptr, sizeof(LockSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return;
  auto* segment = static_cast<LockSegment*>(base);
  if (segment->header.magic != kav::posix::kLockMagic ||
      segment->header.layoutVersion != kav::posix::kLayoutVersion) {
    munmap(base, sizeof(LockSegment));
    return;
  }
  base_ = base;
  mutex_ = &segment->mutex;
}

// Only once the test no longer holds the mutex: a held robust mutex must stay
// mapped while its holder lives.
MappedLock::~MappedLock() {
  if (base_ != nullptr) munmap(base_, sizeof(kav::posix::LockSegment));
}

}  // namespace kavtest::shm
