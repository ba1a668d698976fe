#include "info/model_info.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "info/version_text.h"
#include "kavusb20.h"
#include "process/export_boundary.h"
#include "process/model_record.h"
#include "protocol/command_channel.h"
#include "protocol/commands.h"
#include "protocol/data_frame.h"
#include "protocol/locked_transaction.h"

namespace kav {
namespace {

// The four characters stamped into every record handed out, made once per
// process from the version record of the running image. Neither can change
// while the image runs, so there is nothing to look at again, and later
// reads of the device record do no more than copy the four characters.
// Packed into one word with its state, so that threads that race to make it
// first publish the same value and a reader never sees half of it.
constexpr std::uint64_t kStampKnown = std::uint64_t{1} << 32;
constexpr std::uint64_t kStampAvailable = std::uint64_t{1} << 33;
static_assert(record_field::kLibraryVersionSize == sizeof(std::uint32_t));

std::uint64_t VersionStamp() {
  std::atomic<std::uint64_t>& cached = State().versionStamp;
  std::uint64_t stamp = cached.load(std::memory_order_relaxed);
  if ((stamp & kStampKnown) != 0) return stamp;
  stamp = kStampKnown;
  std::vector<std::uint8_t> record;
  if (ThePlatform().OwnVersionRecord(State().ownModule.load(std::memory_order_acquire), record)) {
    const std::string text = BuildVersionText(ThePlatform(), record);
    std::uint32_t characters = 0;
    std::memcpy(&characters, text.data(), sizeof characters);
    stamp |= kStampAvailable | characters;
  }
  cached.store(stamp, std::memory_order_relaxed);
  return stamp;
}

// Without the running image's record the device's bytes stay in place;
// without a usable version in it "0000" goes in. Never fails the read.
void StampLibraryVersion(std::uint8_t* info, std::uint64_t stamp) {
  if ((stamp & kStampAvailable) == 0) return;
  const auto characters = static_cast<std::uint32_t>(stamp);
  std::memcpy(info + record_field::kLibraryVersion, &characters, sizeof characters);
}

}  // namespace

std::int32_t ReadModelInformation(std::uint8_t* info, std::uint8_t* extra, std::int32_t extraLength) {
  if (info == nullptr && extra == nullptr) return RC_BAD_ARGUMENT;
  const std::int32_t recordLength = info != nullptr ? static_cast<std::int32_t>(kModelInfoSize) : 0;
  const std::int32_t extraCount = extra != nullptr ? extraLength : 0;
  // Made before the lock: only the first read of the process makes it.
  const std::uint64_t stamp = info != nullptr ? VersionStamp() : 0;

  // The lock is held until the stamp is done.
  return RunLockedTransaction([&] {
    // The extra length travels in the 16-bit parameter; the frame read below
    // asks for all of it.
    std::int32_t rc = SendCommand(CMD_MODEL_INFO, static_cast<std::uint16_t>(extraCount),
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
    if (info != nullptr) StampLibraryVersion(info, stamp);
    return RC_SUCCESS;
  });
}

}  // namespace kav

extern "C" KAV_API int32_t KAV_CALL Kavro_GetModelVersion(uint8_t* info, uint8_t* extra,
                                                          int32_t extraLength) {
  return kav::ExportedCall([&] { return kav::ReadModelInformation(info, extra, extraLength); });
}
