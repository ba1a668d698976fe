#include "process/device_lock.h"

namespace kav {

DeviceLockHold::DeviceLockHold() : lock_(State().deviceLock.load(std::memory_order_acquire)) {
  if (lock_ == nullptr) return;
  switch (ThePlatform().WaitLock(lock_)) {
    case LockWait::Owned:
      owned_ = true;
      break;
    case LockWait::Abandoned:
      // Whatever the dead holder was doing with the device is unknown; this
      // call sends nothing and hands the lock straight on.
      ThePlatform().ReleaseLock(lock_);
      break;
    case LockWait::Busy:
    case LockWait::Failed:
      break;
  }
}

DeviceLockHold::~DeviceLockHold() {
  if (owned_) ThePlatform().ReleaseLock(lock_);
}

}  // namespace kav
