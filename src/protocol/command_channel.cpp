#include "protocol/command_channel.h"

#include "process/export_boundary.h"
#include "process/process_state.h"
#include "protocol/packets.h"
#include "protocol/timing.h"

namespace kav {
namespace {

// One transport read of a whole packet; anything but exactly 12 bytes is
// nothing usable, a count above 12 included.
bool ReadPacket(Ex_ReadData_fn read, Packet& packet, std::int32_t timeoutMs) {
  return CallTransport(read, PIPE_STATUS_IN, packet.data(), static_cast<std::int32_t>(packet.size()),
                       timeoutMs) == static_cast<std::int32_t>(packet.size());
}

// The gate is read afresh at every test, so an initialisation on another
// thread takes effect at the next one.
bool RecoveryGateOpen() { return CurrentSwitches().RecoveryGateOpen(); }

void VendorRequest(std::int32_t request) {
  // The request only nudges the device back into service; its result is not
  // examined.
  if (Ex_Vender_ScanOrPrint_fn vendor = Transport().VenderScanOrPrint()) CallTransport(vendor, request, 0);
}

// Up to three series of five attempts with the gate open, one series with it
// closed. True once one attempt wrote all 12 bytes.
bool WriteWithRecovery(Ex_WriteData_fn write, const Packet& packet) {
  for (int series = 1;; ++series) {
    for (int attempt = 0; attempt < kWriteAttemptsPerSeries; ++attempt) {
      if (CallTransport(write, PIPE_COMMAND_OUT, packet.data(), static_cast<std::int32_t>(packet.size()),
                        kCommandWriteTimeoutMs) == static_cast<std::int32_t>(packet.size())) {
        return true;
      }
      if (RecoveryGateOpen()) VendorRequest(REQ_RECOVER);
    }
    if (!RecoveryGateOpen()) return false;
    VendorRequest(REQ_RESET);
    ThePlatform().Pause(kResetPauseMs);
    if (series >= kSendSeriesGateOpen) return false;
  }
}

}  // namespace

std::int32_t SendCommand(std::uint16_t command, std::uint16_t parameter, std::uint32_t length) {
  Ex_WriteData_fn write = Transport().WriteData();
  if (write == nullptr) return RC_NO_TRANSPORT;
  const Packet packet = BuildCommandPacket(command, parameter, length);
  if (!WriteWithRecovery(write, packet)) return RC_SEND_FAILED;
  // A written packet is never sent again, whatever comes back.
  return ReadAck();
}

std::int32_t ReadAck() {
  Ex_ReadData_fn read = Transport().ReadData();
  if (read == nullptr) return RC_NO_TRANSPORT;
  Packet ack{};
  if (!ReadPacket(read, ack, kAckTimeoutMs)) return RC_NO_ACK;
  return JudgeAck(ack);
}

std::int32_t ReadResult(std::uint16_t* code, std::uint16_t* value) {
  if (code != nullptr) *code = 0;
  Ex_ReadData_fn read = Transport().ReadData();
  if (read == nullptr) return RC_NO_TRANSPORT;
  Packet result{};
  if (!ReadPacket(read, result, kResultTimeoutMs)) return RC_NO_RESULT;
  const ResultFields fields = ParseResult(result);
  if (!fields.markersOk) return RC_NO_RESULT;
  // The fields reach the caller even when the sum then fails.
  if (code != nullptr) *code = fields.code;
  if (value != nullptr) *value = fields.value;
  return fields.sumOk ? RC_SUCCESS : RC_NO_RESULT;
}

std::int32_t SendCommandForResult(std::uint16_t command, std::uint16_t parameter,
                                  std::uint16_t* code, std::uint16_t* value) {
  const std::int32_t sent = SendCommand(command, parameter, 0);
  if (sent != RC_SUCCESS) return sent;
  return ReadResult(code, value);
}

}  // namespace kav

using kav::ExportedCall;

extern "C" KAV_API int32_t KAV_CALL Kavro_SendCommand(int32_t command, int32_t parameter,
                                                      uint32_t length) {
  return ExportedCall([&] {
    return kav::SendCommand(static_cast<std::uint16_t>(command),
                            static_cast<std::uint16_t>(parameter), length);
  });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_RecExeResult(uint16_t* code, uint16_t* value) {
  return ExportedCall([&] { return kav::ReadResult(code, value); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_FpSendCommand(int32_t command, int32_t parameter,
                                                        uint16_t* code, uint16_t* value) {
  return ExportedCall([&] {
    return kav::SendCommandForResult(static_cast<std::uint16_t>(command),
                                     static_cast<std::uint16_t>(parameter), code, value);
  });
}
