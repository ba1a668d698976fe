/*
 * Waits without limit for the library's mutex and releases it on destruction if the wait gave
 * ownership.
 */
#include <windows.h>

#include "device_lock.h"
#include "kav4600u.h"

namespace kavro {

DeviceLockHold::DeviceLockHold() {
  HANDLE mutex = static_cast<HANDLE>(Kavro_GetMutexHandle());
  if (!mutex) return;
  const DWORD wait = WaitForSingleObject(mutex, INFINITE);
  // An abandoned mutex is owned by the waiter too, so it must be released.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) handle_ = mutex;
}

DeviceLockHold::~DeviceLockHold() {
  if (handle_) ReleaseMutex(static_cast<HANDLE>(handle_));
}

}  // namespace kavro
