/*
 * Wraps a payload in markers and sum for one transport write, or checks and unwraps one transport
 * read. Both directions hold the whole frame in a heap buffer owned by the call, since a frame has
 * to move in a single transfer and cannot be split into head, payload and tail. A received payload
 * is copied out only after count, markers and sum have all passed.
 */
#include "protocol/data_frame.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "process/process_state.h"
#include "protocol/checksum.h"
#include "protocol/timing.h"

namespace kav {
namespace {

constexpr std::int32_t kFrameOverhead = 4;  // two markers, two sum bytes

// The per-call working buffer. A frame whose size cannot be represented as a
// transport count, or whose memory cannot be had, yields null.
std::unique_ptr<std::uint8_t[]> FrameBuffer(std::int32_t length) {
  // Compared by subtraction so that the test itself cannot overflow: 2147483643 is the largest
  // payload, whose frame is exactly INT32_MAX bytes.
  if (length > INT32_MAX - kFrameOverhead) return nullptr;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                             std::uint8_t[static_cast<std::size_t>(length) + kFrameOverhead]);
}

// Stops before the sum bytes: a payload of 4 gives a frame of 8, of which 6 are summed.
std::uint16_t FrameSum(const std::uint8_t* frame, std::int32_t length) {
  return ByteSum16(frame, static_cast<std::size_t>(length) + 2);
}

}  // namespace

std::int32_t WriteFrame(std::int32_t pipe, const std::uint8_t* data, std::int32_t length) {
  if (data == nullptr || length < 1) return RC_BAD_ARGUMENT;
  Ex_WriteData_fn write = Transport().WriteData();
  if (write == nullptr) return RC_NO_TRANSPORT;
  auto frame = FrameBuffer(length);
  if (!frame) return RC_NO_MEMORY;

  std::uint8_t* f = frame.get();
  f[0] = 0x55;
  f[1] = 0xAA;
  std::memcpy(f + 2, data, static_cast<std::size_t>(length));
  const std::uint16_t sum = FrameSum(f, length);
  f[length + 2] = static_cast<std::uint8_t>(sum);
  f[length + 3] = static_cast<std::uint8_t>(sum >> 8);

  const std::int32_t total = length + kFrameOverhead;
  return CallTransport(write, pipe, f, total, kFrameWriteTimeoutMs) == total ? RC_SUCCESS : RC_WRITE_FAILED;
}

std::int32_t ReadFrame(std::int32_t pipe, std::uint8_t* buffer, std::int32_t length) {
  if (buffer == nullptr || length < 1) return RC_BAD_ARGUMENT;
  Ex_ReadData_fn read = Transport().ReadData();
  if (read == nullptr) return RC_NO_TRANSPORT;
  auto frame = FrameBuffer(length);
  if (!frame) return RC_NO_MEMORY;

  std::uint8_t* f = frame.get();
  const std::int32_t total = length + kFrameOverhead;
  if (CallTransport(read, pipe, f, total, kFrameReadTimeoutMs) != total) return RC_READ_FAILED;
  if (f[0] != 0xAA || f[1] != 0x55) return RC_READ_FAILED;
  // The low byte comes first: 34 12 is read as 0x1234.
  const std::uint16_t received = static_cast<std::uint16_t>(f[length + 2] | (f[length + 3] << 8));
  if (FrameSum(f, length) != received) return RC_READ_FAILED;
  std::memcpy(buffer, f + 2, static_cast<std::size_t>(length));
  return RC_SUCCESS;
}

}  // namespace kav
