/*
 * Moves raw information blocks between the caller's buffer and the device. The exported reads go
 * through ReadBlock and the exported writes through WriteBlock, differing only in the command they
 * pass, and each call is one locked exchange of its own. Initialisation uses ReadBlock too, to
 * fill the process's setup block.
 */
#include "info/blocks.h"

#include "kavusb20.h"
#include "process/export_boundary.h"
#include "protocol/command_channel.h"
#include "protocol/command_exchange.h"
#include "protocol/commands.h"
#include "protocol/data_frame.h"
#include "protocol/locked_transaction.h"

namespace kav {

std::int32_t ReadBlock(std::uint16_t command, std::uint8_t* buffer, std::int32_t length) {
  // The sign check also keeps the cast below exact: a length of -1 would otherwise be sent as
  // 4294967295.
  if (buffer == nullptr || length < 0) return RC_BAD_ARGUMENT;
  return RunLockedTransaction([&] {
    // Command and frame share one hold of the lock, so no other locked exchange can come between
    // them and mix up the answers.
    const std::int32_t rc = SendCommand(command, 0, static_cast<std::uint32_t>(length));
    if (rc != RC_SUCCESS) return rc;
    return ReadFrame(PIPE_DATA_IN, buffer, length);
  });
}

std::int32_t WriteBlock(std::uint16_t command, const std::uint8_t* buffer, std::int32_t length) {
  if (buffer == nullptr || length < 0) return RC_BAD_ARGUMENT;
  const DataStage frame{PIPE_DATA_OUT, buffer, length};
  return LockedCommandWithResult({command, 0, static_cast<std::uint32_t>(length)}, &frame,
                                 [](std::uint16_t value) {
                                   // Any other value, 0 for example, gives RC_FAILED. The frame
                                   // has gone out by then, so this result does not show that the
                                   // block kept its old contents.
                                   return value == kBlockWriteConfirmation ? RC_SUCCESS : RC_FAILED;
                                 });
}

}  // namespace kav

using kav::ExportedCall;

extern "C" KAV_API int32_t KAV_CALL Kavro_GetSetupInfo(uint8_t* buffer, int32_t length) {
  return ExportedCall([&] { return kav::ReadBlock(kav::CMD_SETUP_READ, buffer, length); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_PutSetupInfo(const uint8_t* buffer, int32_t length) {
  return ExportedCall([&] { return kav::WriteBlock(kav::CMD_SETUP_WRITE, buffer, length); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_GetProductInfo(uint8_t* buffer, int32_t length) {
  return ExportedCall([&] { return kav::ReadBlock(kav::CMD_PRODUCT_READ, buffer, length); });
}

// The product block cannot be written through the library: no write command
// for it is ever sent. The answer is the same in every state of the library,
// a refused one included, since nothing here touches the device.
extern "C" KAV_API int32_t KAV_CALL Kavro_PutProductInfo(const uint8_t*, int32_t) {
  // Skips ExportedCall and ignores both arguments, so a null buffer gets this same code.
  return RC_UNSUPPORTED;
}

extern "C" KAV_API int32_t KAV_CALL Kavro_GetUserProductInfo(uint8_t* buffer, int32_t length) {
  return ExportedCall([&] { return kav::ReadBlock(kav::CMD_USER_PRODUCT_READ, buffer, length); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_PutUserProductInfo(const uint8_t* buffer, int32_t length) {
  return ExportedCall([&] { return kav::WriteBlock(kav::CMD_USER_PRODUCT_WRITE, buffer, length); });
}
