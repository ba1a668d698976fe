// The edge between the C interface and the core: every exported operation
// runs its body through ExportedCall.
#pragma once

#include <cstdint>
#include <new>

#include "process/process_state.h"

namespace kav {

// A library whose attach was refused answers every call at once without
// touching the device; nothing thrown inside crosses the C boundary.
template <class Body>
std::int32_t ExportedCall(Body&& body) noexcept {
  ProcessState& state = State();
  if (!state.attached.load(std::memory_order_acquire)) return state.refusal.load();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  } catch (...) {
    return RC_FAILED;
  }
}

}  // namespace kav
