#include "image/image_flag.h"

#include <atomic>

#include "process/process_state.h"

namespace kav {
namespace {

// Written only by atomic exchange, read by an acquire load: a plain aligned
// 32-bit load on every target we build for, as the other processes expect.
std::atomic_ref<std::uint32_t> Flag() {
  static_assert(alignof(std::uint32_t) >= std::atomic_ref<std::uint32_t>::required_alignment);
  return std::atomic_ref<std::uint32_t>(State().shared->imageBusy);
}

bool FlagSet() { return Flag().load(std::memory_order_acquire) != 0; }

}  // namespace

void WaitForImageFlag() {
  Platform& platform = ThePlatform();
  const LockHandle owner = State().imageOwnerLock.load(std::memory_order_acquire);
  while (FlagSet()) {
    const LockWait wait = owner != nullptr ? platform.WaitLockFor(owner, kImagePollMs) : LockWait::Failed;
    switch (wait) {
      case LockWait::Owned:
      case LockWait::Abandoned:
        // Nobody else holds the owner lock now, and nobody can set the flag
        // while we hold the device lock. A reader clears its flag before it
        // lets the lock go, so a flag still set has no live reader behind
        // it: its reader died (abandoned), or it is stale. Either way its
        // transfer is over for good.
        if (FlagSet()) Flag().exchange(0);
        platform.ReleaseLock(owner);
        break;
      case LockWait::Busy:
        // A reader holds it and is at work; the wait took up to 1 ms.
        break;
      case LockWait::Failed:
        platform.Pause(kImagePollMs);
        break;
    }
  }
}

void ImageReaderClaim::Begin() {
  Platform& platform = ThePlatform();
  const LockHandle owner = State().imageOwnerLock.load(std::memory_order_acquire);
  // The owner lock is free here but for a moment at most: the flag is 0 and
  // we hold the device lock, so no reader is under way, and one that has
  // just cleared the flag is about to let it go. An abandoned owner lock
  // (a reader that died right after clearing the flag) is ours all the same.
  if (owner != nullptr) {
    const LockWait wait = platform.WaitLock(owner);
    if (wait == LockWait::Owned || wait == LockWait::Abandoned) owner_ = owner;
  }
  Flag().exchange(1);
  begun_ = true;
}

void ImageReaderClaim::End() {
  if (!begun_) return;
  begun_ = false;
  Flag().exchange(0);
  if (owner_ != nullptr) {
    ThePlatform().ReleaseLock(owner_);
    owner_ = nullptr;
  }
}

}  // namespace kav
