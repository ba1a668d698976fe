// A transport with all four entry points and a device that takes every
// command: each command packet is acknowledged with status 1, a result read
// that follows the acknowledge answers code 1 with value 0, a frame read
// gets a valid frame of zeros, and an image read is filled whole.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kavusb20.h"

namespace {

std::mutex g_mutex;
bool g_ackDue = false;

void Put16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::int32_t StatusPacket(std::uint8_t* out) {
  std::lock_guard<std::mutex> guard(g_mutex);
  std::memset(out, 0, 12);
  if (g_ackDue) {
    g_ackDue = false;
    out[0] = 0x5A, out[1] = 0xA5;
    Put16(out + 2, 1);           // accepted
    Put16(out + 4, 1 + 0x00FF);  // status + 0x00FF
  } else {
    out[0] = 0xAA, out[1] = 0x55;
    Put16(out + 2, 1);           // code 1
    Put16(out + 4, 0);           // value 0
    Put16(out + 6, 1 + 0x00FF);  // code + value + 0x00FF
  }
  return 12;
}

std::int32_t Frame(std::uint8_t* out, std::int32_t len) {
  if (len < 5) return 0;
  std::memset(out, 0, static_cast<std::size_t>(len));
  out[0] = 0xAA, out[1] = 0x55;
  Put16(out + len - 2, 0xAA + 0x55);  // markers of a payload of zeros
  return len;
}

}  // namespace

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_ReadData(int32_t pipe, void* dst, int32_t len,
                                                      int32_t /*timeout_ms*/) {
  auto* out = static_cast<std::uint8_t*>(dst);
  if (out == nullptr || len <= 0) return 0;
  switch (pipe) {
    case PIPE_STATUS_IN:
      return len == 12 ? StatusPacket(out) : 0;
    case PIPE_DATA_IN:
      return Frame(out, len);
    case PIPE_IMAGE_IN:
      for (int32_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(i);
      return len;
    default:
      return 0;
  }
}

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_WriteData(int32_t pipe, const void* src, int32_t len,
                                                       int32_t /*timeout_ms*/) {
  if (src == nullptr || len <= 0) return 0;
  if (pipe == PIPE_COMMAND_OUT) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_ackDue = true;
  }
  return len;
}

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(int32_t /*request*/, int32_t /*value*/) {
  return 0;
}

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_Read(uint8_t* status) {
  if (status == nullptr) return 1;
  *status = 0x48;  // the status of a device ready for initialisation
  return 0;
}
