// The locked transaction: the shape of every high-level operation's talk
// with the device.
#pragma once

#include <cstdint>

#include "kav4600u.h"
#include "process/device_lock.h"

namespace kav {

// Runs section() while holding the device lock and returns its result, or
// RC_FAILED when the lock was not obtained (nothing is sent then). The lock
// is released exactly once on every way out, an exception included.
template <class Section>
std::int32_t RunLockedTransaction(Section&& section) {
  DeviceLockHold hold;
  if (!hold.Owned()) return RC_FAILED;
  return section();
}

}  // namespace kav
