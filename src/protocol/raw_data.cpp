// The four exported data operations. None takes the device lock: a caller
// that shares the device holds it through Kavro_GetMutexHandle.
#include "process/export_boundary.h"
#include "protocol/command_channel.h"
#include "protocol/data_frame.h"

namespace kav {
namespace {

// Command, one frame, result packet. The frame routine tests the data
// pointer and the length, so a bad one is found only after the command
// (carrying that length) was accepted; the result is then never read and
// code and value stay as they were.
template <class MoveFrame>
std::int32_t CommandFrameResult(std::int32_t command, std::int32_t parameter, std::int32_t length,
                                std::uint16_t* code, std::uint16_t* value, MoveFrame&& moveFrame) {
  std::int32_t rc = SendCommand(static_cast<std::uint16_t>(command),
                                static_cast<std::uint16_t>(parameter),
                                static_cast<std::uint32_t>(length));
  if (rc != RC_SUCCESS) return rc;
  rc = moveFrame();
  if (rc != RC_SUCCESS) return rc;
  return ReadResult(code, value);
}

}  // namespace
}  // namespace kav

using kav::ExportedCall;

extern "C" KAV_API int32_t KAV_CALL Kavro_SendDataToDevice(const uint8_t* data, int32_t length) {
  return ExportedCall([&] { return kav::WriteFrame(PIPE_DATA_OUT, data, length); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_RecDataFromDevice(uint8_t* buffer, int32_t length) {
  return ExportedCall([&] { return kav::ReadFrame(PIPE_DATA_IN, buffer, length); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_FpSendDataToDevice(int32_t command, int32_t parameter,
                                                             const uint8_t* data, int32_t length,
                                                             uint16_t* code, uint16_t* value) {
  return ExportedCall([&] {
    return kav::CommandFrameResult(command, parameter, length, code, value,
                                   [&] { return kav::WriteFrame(PIPE_DATA_OUT, data, length); });
  });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_FpRecDataFromDevice(int32_t command, int32_t parameter,
                                                              uint8_t* buffer, int32_t length,
                                                              uint16_t* code, uint16_t* value) {
  return ExportedCall([&] {
    return kav::CommandFrameResult(command, parameter, length, code, value,
                                   [&] { return kav::ReadFrame(PIPE_DATA_IN, buffer, length); });
  });
}
