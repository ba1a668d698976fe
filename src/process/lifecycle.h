// Process and thread notifications: where a process's use of the library
// begins and ends. The library's entry files (src/entry_<system>.cpp) call
// these from its load and unload (DllMain, ELF constructor and destructor);
// the tests call them with a fake platform.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kav {

struct AttachReport {
  bool ok = false;
  std::int32_t refusal = 0;      // what operations return when !ok
  const char* reason = nullptr;  // why, for the platform to report when !ok
};

AttachReport ProcessAttach(Platform& platform, ModuleHandle self);
// Runs only after a successful attach; false when the lock handle did not close.
bool ProcessDetach(ModuleHandle self);
void ThreadNotify(ModuleHandle self);

// Returns the process state to all zero: the state of a freshly loaded
// library. Only for a harness that attaches more than once in one process.
void ResetProcessState();

}  // namespace kav
