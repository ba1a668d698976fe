#include "info/model_info.h"

#include <algorithm>
#include <string>

#include "frame/export_boundary.h"
#include "frame/model_record.h"
#include "info/version_text.h"
#include "kavusb20.h"
#include "protocol/command_channel.h"
#include "protocol/data_frame.h"
#include "protocol/locked_transaction.h"

namespace kav {
namespace {

// Without the library's own file path the device's bytes stay in place;
// without a readable version "0000" goes in. Never fails the read.
void StampLibraryVersion(std::uint8_t* info) {
  std::string path;
  if (!ThePlatform().OwnFilePath(State().ownModule.load(std::memory_order_acquire), path)) return;
  const std::string text = BuildVersionText(ThePlatform(), path);
  std::copy_n(text.begin(), record_field::kLibraryVersionSize, info + record_field::kLibraryVersion);
}

}  // namespace

std::int32_t ReadModelInformation(std::uint8_t* info, std::uint8_t* extra, std::int32_t extraLength) {
  if (info == nullptr && extra == nullptr) return RC_BAD_ARGUMENT;
  const std::int32_t recordLength = info != nullptr ? static_cast<std::int32_t>(kModelInfoSize) : 0;
  const std::int32_t extraCount = extra != nullptr ? extraLength : 0;

  // The lock is held until the stamp is done.
  return RunLockedTransaction([&] {
    // The extra length travels in the 16-bit parameter; the frame read below
    // asks for all of it.
    std::int32_t rc = SendCommand(kModelInfoCommand, static_cast<std::uint16_t>(extraCount),
                                  static_cast<std::uint32_t>(recordLength));
    if (rc != RC_SUCCESS) return rc;
    if (recordLength > 0) {
      rc = ReadFrame(PIPE_DATA_IN, info, recordLength);
      if (rc != RC_SUCCESS) return rc;
    }
    if (extraCount > 0) {
      rc = ReadFrame(PIPE_DATA_IN, extra, extraCount);
      if (rc != RC_SUCCESS) return rc;
    }
    if (info != nullptr) StampLibraryVersion(info);
    return RC_SUCCESS;
  });
}

}  // namespace kav

extern "C" KAV_API int32_t KAV_CALL Kavro_GetModelVersion(uint8_t* info, uint8_t* extra,
                                                          int32_t extraLength) {
  return kav::ExportedCall([&] { return kav::ReadModelInformation(info, extra, extraLength); });
}
