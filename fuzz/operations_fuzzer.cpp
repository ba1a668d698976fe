// Fuzz target: any sequence of the 26 operations against a device that
// answers everything from the input.
#include <cstddef>
#include <cstdint>

#include "operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavfuzz::RunOperations(data, size, {.everyOperation = true, .maxImageBytes = 4096});
  return 0;
}
