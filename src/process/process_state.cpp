/*
 * Builds the one shared state object on the first State() call.
 */
#include "process/process_state.h"

namespace kav {

ProcessState& State() {
  static ProcessState state;
  return state;
}

}  // namespace kav
