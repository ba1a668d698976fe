// The library's machine-wide objects (shared block, named locks) seen from a
// test, as another process on the machine sees them: read, inspect, or
// planted beforehand to stand for a foreign or half-made object.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kavtest::shm {

// Object names as given to shm_open ("/..."): the shared block, and the
// object of a named lock.
std::string SharedBlockObject();
std::string LockObject(const char* lockName);
std::string DeviceLockObject();
std::string ImageOwnerLockObject();

bool Exists(const std::string& object);
void Remove(const std::string& object);  // when it exists
std::optional<std::vector<std::uint8_t>> Contents(const std::string& object);
// The permission bits of the object.
std::optional<mode_t> Mode(const std::string& object);
// Its owner and group.
std::optional<std::pair<uid_t, gid_t>> Owners(const std::string& object);
// Gives it to another owner and group and sets its mode (root only).
bool Reown(const std::string& object, uid_t owner, gid_t group, mode_t mode);

// The group whose members may use the device, as the build set it, and its
// id on this machine (nullopt when the machine has no such group).
std::string DeviceGroupName();
std::optional<gid_t> DeviceGroupId();

// The two words of the shared block, when it exists and carries the
// library's header; nullopt otherwise.
std::optional<kav::SharedBlock> ReadSharedBlock();
// Stores a value into imageBusy of the existing shared block, as another
// process (or anything else that can write the object) would.
bool WriteImageBusy(std::uint32_t value);

// Creates an object that must not exist yet, holding exactly `bytes`.
bool Plant(const std::string& object, const std::vector<std::uint8_t>& bytes);
// Puts a symbolic link under the object's name, pointing at another object.
bool PlantSymlink(const std::string& object, const std::string& targetObject);

// The bytes of a whole, initialised object of the library's layout, for
// tests that then spoil one field.
std::vector<std::uint8_t> ValidSharedBlockBytes();
std::vector<std::uint8_t> ValidLockHeaderBytes();  // a lock object: header only, then zeros
std::size_t SharedObjectSize();
std::size_t LockObjectSize();

// A lock of the library, mapped by the test so that it can hold it like any
// other process. Valid() is false when the object is missing or not the
// library's.
class MappedLock {
 public:
  explicit MappedLock(const std::string& object);
  ~MappedLock();
  MappedLock(const MappedLock&) = delete;
  MappedLock& operator=(const MappedLock&) = delete;

  bool Valid() const { return mutex_ != nullptr; }
  pthread_mutex_t* Mutex() const { return mutex_; }

 private:
  void* base_ = nullptr;
  pthread_mutex_t* mutex_ = nullptr;
};

}  // namespace kavtest::shm
