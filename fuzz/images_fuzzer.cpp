// Fuzz target: initialisations and captures of both modes, with images up
// to three pieces long, stale image flags, and a device that answers
// everything from the input; the record an initialisation reads decides the
// command, transfer size, reading in pieces or at once, and the byte layout.
#include <cstddef>
#include <cstdint>

#include "operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavfuzz::RunOperations(data, size, {.everyOperation = false, .maxImageBytes = 3 * 61440 + 1000});
  return 0;
}
