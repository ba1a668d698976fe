// Holding the machine-wide device lock.
#pragma once

#include "process/process_state.h"

namespace kav {

// Scope guard: waits for the device lock without limit and releases it
// exactly once when the scope ends, on every path. A wait that fails holds
// nothing; a lock handed over abandoned by a holder that died is released at
// once and counts as not obtained.
class DeviceLockHold {
 public:
  DeviceLockHold();
  ~DeviceLockHold();
  DeviceLockHold(const DeviceLockHold&) = delete;
  DeviceLockHold& operator=(const DeviceLockHold&) = delete;

  bool Owned() const { return owned_; }

 private:
  LockHandle lock_;
  bool owned_ = false;
};

}  // namespace kav
