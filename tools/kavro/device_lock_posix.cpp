#include <pthread.h>

#include <cerrno>

#include "device_lock.h"
#include "kav4600u.h"

namespace kavro {

DeviceLockHold::DeviceLockHold() {
  auto* mutex = static_cast<pthread_mutex_t*>(Kavro_GetMutexHandle());
  if (!mutex) return;
  const int rc = pthread_mutex_lock(mutex);
  // A holder that died left the lock; what it was doing is lost, and the
  // device sorts itself out at the next command.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex);
  if (rc == 0 || rc == EOWNERDEAD) handle_ = mutex;
}

DeviceLockHold::~DeviceLockHold() {
  if (handle_) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(handle_));
}

}  // namespace kavro
