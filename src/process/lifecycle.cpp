#include "process/lifecycle.h"

#include <atomic>

#include "process/export_boundary.h"
#include "process/process_state.h"
#include "process/transport_binding.h"

namespace kav {
namespace {

std::atomic_ref<std::uint32_t> AttachCount(SharedBlock& shared) {
  return std::atomic_ref<std::uint32_t>(shared.attachCount);
}

// The first process creates the lock and every later one opens it. A later
// process may come while the first is still creating it; it then creates
// the lock itself, which yields a handle to the same lock either way.
LockHandle ObtainLock(Platform& platform, const char* name, bool first) {
  if (first) return platform.CreateNamedLock(name);
  LockHandle handle = platform.OpenNamedLock(name);
  return handle != nullptr ? handle : platform.CreateNamedLock(name);
}

AttachReport Refuse(ProcessState& state, std::int32_t refusal, const char* reason) {
  state.refusal.store(refusal);
  return {false, refusal, reason};
}

// A refused attach gives back what it took before it reports: the process
// must be able to load the library again once the cause is mended. Kept, the
// incomplete transport would be what the next load finds again (a loaded
// module is found by its name before any file is looked at), and the count
// would make every other process believe in one process too many.
AttachReport GiveBackAndRefuse(ProcessState& state, Platform& platform, std::int32_t refusal,
                               const char* reason) {
  UnbindTransport();
  for (std::atomic<LockHandle>* lock : {&state.deviceLock, &state.imageOwnerLock}) {
    if (LockHandle handle = lock->exchange(nullptr)) platform.CloseLock(handle);
  }
  AttachCount(*state.shared).fetch_sub(1);
  return Refuse(state, refusal, reason);
}

}  // namespace

AttachReport ProcessAttach(Platform& platform, ModuleHandle self) {
  ProcessState& state = State();
  state.platform = &platform;
  state.ownModule.store(self);

  state.shared = platform.SharedState();
  if (state.shared == nullptr) {
    return Refuse(state, RC_FAILED, "the library's shared state could not be opened");
  }
  const bool first = AttachCount(*state.shared).fetch_add(1) + 1 == 1;
  state.deviceLock.store(ObtainLock(platform, kDeviceLockName, first));
  state.imageOwnerLock.store(ObtainLock(platform, kImageOwnerLockName, first));

  if (BindTransport() == -1) {
    return GiveBackAndRefuse(state, platform, RC_NO_TRANSPORT,
                             "the transport library lacks one of its entry points");
  }
  if (state.deviceLock.load() == nullptr || state.imageOwnerLock.load() == nullptr) {
    return GiveBackAndRefuse(state, platform, RC_FAILED,
                             "the device lock could not be created or opened");
  }
  state.attached.store(true, std::memory_order_release);
  return {true, RC_SUCCESS, nullptr};
}

bool ProcessDetach(ModuleHandle self) {
  ProcessState& state = State();
  state.ownModule.store(self);
  state.attached.store(false, std::memory_order_release);
  state.refusal.store(RC_FAILED);
  UnbindTransport();
  bool closed = state.platform->CloseLock(state.deviceLock.exchange(nullptr));
  closed &= state.platform->CloseLock(state.imageOwnerLock.exchange(nullptr));
  AttachCount(*state.shared).fetch_sub(1);
  return closed;
}

void ThreadNotify(ModuleHandle self) { State().ownModule.store(self); }

void ResetProcessState() {
  ProcessState& state = State();
  state.platform = nullptr;
  state.shared = nullptr;
  state.transport.module.store(nullptr);
  state.transport.readData.store(nullptr);
  state.transport.writeData.store(nullptr);
  state.transport.venderScanOrPrint.store(nullptr);
  state.transport.venderRead.store(nullptr);
  state.deviceLock.store(nullptr);
  state.imageOwnerLock.store(nullptr);
  state.ownModule.store(nullptr);
  state.versionStamp.store(0);
  state.modelInfo.Clear();
  state.setupBlock.fill(0);
  state.attached.store(false);
  state.refusal.store(RC_FAILED);
}

}  // namespace kav

extern "C" KAV_API void* KAV_CALL Kavro_GetMutexHandle(void) {
  const kav::ProcessState& state = kav::State();
  if (!state.attached.load(std::memory_order_acquire)) return nullptr;
  return state.deviceLock.load(std::memory_order_acquire);
}
