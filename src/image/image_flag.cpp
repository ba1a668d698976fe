#include "image/image_flag.h"

#include <atomic>

#include "frame/process_state.h"

namespace kav {
namespace {

// Written only by atomic exchange, read by an acquire load: a plain aligned
// 32-bit load on every target we build for, as the other processes expect.
std::atomic_ref<std::uint32_t> Flag() {
  static_assert(alignof(std::uint32_t) >= std::atomic_ref<std::uint32_t>::required_alignment);
  return std::atomic_ref<std::uint32_t>(State().shared->imageBusy);
}

bool FlagSet() { return Flag().load(std::memory_order_acquire) != 0; }

// True when the flag should be looked at again at once.
bool CheckReader() {
  Platform& platform = ThePlatform();
  const LockHandle owner = State().imageOwnerLock.load(std::memory_order_acquire);
  if (owner == nullptr) return false;
  switch (platform.TryLock(owner)) {
    case LockWait::Abandoned:
      // The reader died between setting and clearing the flag: its transfer
      // is over for good. Nobody else can set the flag meanwhile, since we
      // hold the device lock.
      Flag().exchange(0);
      platform.ReleaseLock(owner);
      return true;
    case LockWait::Owned:
      // The reader let its owner lock go, so it has cleared the flag, or it
      // set the flag without the owner lock; the flag tells which.
      platform.ReleaseLock(owner);
      return true;
    case LockWait::Busy:
    case LockWait::Failed:
      return false;
  }
  return false;
}

}  // namespace

void WaitForImageFlag() {
  for (std::uint32_t polls = 0; FlagSet(); ++polls) {
    if (polls % kPollsPerOwnerCheck == 0 && CheckReader()) continue;
    ThePlatform().Pause(kImagePollMs);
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
