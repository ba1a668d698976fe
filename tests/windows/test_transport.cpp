// KavUSB20.dll for the Windows tests: a device that accepts every command.
// It acknowledges each command packet, answers every result read with code
// 1, sends the record of test_transport.h for a 130-byte frame and a
// counting pattern for other frames and images, and reports status 0x48.
//
// Built once complete and once per entry point with that entry point left
// out (KAV_TEST_OMIT = 1..4, in the order the library binds them), to show
// that the library refuses to load over an incomplete transport.
#include <cstring>

#include "kavusb20.h"
#include "test_transport.h"

#ifndef KAV_TEST_OMIT
#define KAV_TEST_OMIT 0
#endif

namespace {

// One command in flight per process: the tests drive it from one thread.
bool ackPending = false;

void Store16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

[[maybe_unused]] int32_t StatusPacket(std::uint8_t* dst) {
  std::memset(dst, 0, 12);
  if (ackPending) {
    ackPending = false;
    dst[0] = 0x5A;
    dst[1] = 0xA5;
    Store16(dst + 2, 1);
    Store16(dst + 4, 1 + 0xFF);
  } else {
    dst[0] = 0xAA;
    dst[1] = 0x55;
    Store16(dst + 2, 1);
    Store16(dst + 4, wintest::kTransportResultValue);
    Store16(dst + 6, (1 + wintest::kTransportResultValue + 0xFF) & 0xFFFF);
  }
  return 12;
}

[[maybe_unused]] int32_t DataFrame(std::uint8_t* dst, int32_t len) {
  if (len < 5) return 0;
  const std::size_t payload = static_cast<std::size_t>(len) - 4;
  dst[0] = 0xAA;
  dst[1] = 0x55;
  unsigned sum = 0xAA + 0x55;
  for (std::size_t i = 0; i < payload; ++i) {
    const std::uint8_t byte = payload == wintest::kRecordSize ? wintest::TransportRecordByte(i)
                                                              : static_cast<std::uint8_t>(i);
    dst[2 + i] = byte;
    sum += byte;
  }
  Store16(dst + 2 + payload, sum & 0xFFFF);
  return len;
}

}  // namespace

extern "C" {

#if KAV_TEST_OMIT != 1
KAVUSB_API int32_t KAVUSB_CALL Ex_ReadData(int32_t pipe, void* dst, int32_t len, int32_t) {
  auto* bytes = static_cast<std::uint8_t*>(dst);
  switch (pipe) {
    case PIPE_STATUS_IN:
      return len == 12 ? StatusPacket(bytes) : 0;
    case PIPE_DATA_IN:
      return DataFrame(bytes, len);
    case PIPE_IMAGE_IN:
      for (int32_t i = 0; i < len; ++i) bytes[i] = static_cast<std::uint8_t>(i);
      return len;
    default:
      return 0;
  }
}
#endif

#if KAV_TEST_OMIT != 2
KAVUSB_API int32_t KAVUSB_CALL Ex_WriteData(int32_t pipe, const void* src, int32_t len, int32_t) {
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  if (pipe == PIPE_COMMAND_OUT && len == 12 && bytes[0] == 0x55 && bytes[1] == 0xAA) {
    ackPending = true;
  }
  return len;
}
#endif

#if KAV_TEST_OMIT != 3
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(int32_t, int32_t) { return 0; }
#endif

#if KAV_TEST_OMIT != 4
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_Read(uint8_t* status) {
  *status = 0x48;
  return 0;
}
#endif

}  // extern "C"
