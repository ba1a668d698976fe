// Sequences of public operations driven by the fuzz input (see
// fuzz_device.h for the device side). Each operation gets its arguments
// from the input and its buffers sized as a careful caller sizes them, at
// the end of a guarded page. After each one the harness checks what the
// header promises whatever the device did: a result the operation can
// give, no lock left held, the image flag clear, and the caller's buffers
// untouched where the call did not succeed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavfuzz {

struct Menu {
  bool everyOperation;        // all 26, or only initialisation and images
  std::int32_t maxImageBytes;  // largest image a capture asks for
};

void RunOperations(const std::uint8_t* data, std::size_t size, const Menu& menu);

}  // namespace kavfuzz
