#include "protocol/checksum.h"

namespace kav {

std::uint16_t ByteSum16(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint16_t>(sum);
}

}  // namespace kav
