/*
 * Drives one command through acknowledge, optional outgoing frame and result packet, stopping at
 * the first stage that fails, so no result is awaited after a declined command or a frame that was
 * not written.
 */
#include "protocol/command_exchange.h"

#include "protocol/command_channel.h"
#include "protocol/data_frame.h"

namespace kav {

std::int32_t CommandWithResult(const Command& command, const DataStage* stage,
                               std::uint16_t& value) {
  std::int32_t rc = SendCommand(command.code, command.parameter, command.length);
  if (rc != RC_SUCCESS) return rc;
  if (stage != nullptr) {
    rc = WriteFrame(stage->pipe, stage->data, stage->length);
    if (rc != RC_SUCCESS) return rc;
  }
  std::uint16_t code = 0;
  rc = ReadResult(&code, &value);
  if (rc != RC_SUCCESS) return rc;
  return code == 1 ? RC_SUCCESS : RC_FAILED;
}

}  // namespace kav
