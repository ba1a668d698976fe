#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav {

// The 16-bit sum of a data frame: every byte added, carries out of the
// sixteenth bit dropped. One pass, in the widest vector form the processor
// offers (chosen once, at the first call).
std::uint16_t ByteSum16(const std::uint8_t* bytes, std::size_t count);

// The form ByteSum16 takes on targets without SSE2 (i686 builds that do not
// enable it). Kept callable everywhere so that it is tested everywhere.
std::uint16_t ByteSum16Portable(const std::uint8_t* bytes, std::size_t count);

// The vector forms ByteSum16 chooses between, for the tests and benchmarks
// that hold them to the same sums: SSE2 (where the target has it) and AVX2
// (x86, where the processor has it). Null where not available.
using ByteSumFn = std::uint16_t (*)(const std::uint8_t* bytes, std::size_t count);
ByteSumFn ByteSum16Sse2Form();
ByteSumFn ByteSum16Avx2Form();

// Every form this target and processor have, the portable one first.
struct ByteSumForm {
  const char* name;
  ByteSumFn sum;
};
std::vector<ByteSumForm> ByteSum16Forms();

}  // namespace kav
