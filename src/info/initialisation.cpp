// Kavro_InitKavro46: the first call of every process. It binds the
// transport, checks the device's status byte and fills the process's two
// caches, taking the device lock three separate times.
#include <mutex>
#include <string>

#include "info/blocks.h"
#include "info/model_info.h"
#include "process/export_boundary.h"
#include "process/model_record.h"
#include "process/transport_binding.h"
#include "protocol/commands.h"
#include "protocol/locked_transaction.h"

namespace kav {
namespace {

constexpr std::uint8_t kStatusReady = 0x48;  // 'H'

void ReportMissingTransport() {
  Platform& platform = ThePlatform();
  const std::string text = std::string(platform.TransportFileName()) + " not found !!!";
  platform.ShowError("Error", text.c_str());
}

std::int32_t ReadStatus(Ex_Vender_Read_fn venderRead) {
  return RunLockedTransaction([&] {
    std::uint8_t status = 0;
    if (CallTransport(venderRead, &status) != 0) return RC_STATUS_READ_FAILED;
    // A read that reports success without filling the byte leaves it 0.
    return status == kStatusReady ? RC_SUCCESS : RC_BAD_STATUS;
  });
}

// The record is read into a record of the call and published whole, so
// that other threads' behaviour switches go from all zero straight to the
// new record's. The setup block keeps its earlier bytes when the record
// read fails, and is cleared when only its own read fails.
void FillCaches(ProcessState& state) {
  ModelRecord record{};
  if (ReadModelInformation(record.data(), nullptr, 0) != RC_SUCCESS) return;
  state.modelInfo.Publish(record);
  if (ReadBlock(CMD_SETUP_READ, state.setupBlock.data(),
                static_cast<std::int32_t>(state.setupBlock.size())) != RC_SUCCESS) {
    state.setupBlock.fill(0);
  }
}

// One initialisation at a time in the process. Two threads initialising
// at once would clear and fill the same record and setup bytes under each
// other's hands. Taken before, and held outside, the device lock: each
// exchange still takes the device lock on its own, so other processes'
// exchanges fall between them as before, and no thread ever waits for this
// lock while holding the device lock on the library's behalf.
// A function-local static, so that it exists from the first call whatever
// the order of static initialisation (mingw's std::mutex cannot be
// constant-initialised, so constinit is not open to us).
std::mutex& InitialisationLock() {
  static std::mutex lock;
  return lock;
}

std::int32_t Initialise() {
  const std::lock_guard<std::mutex> serialised(InitialisationLock());
  // Shown without the lock, and before anything changes: the next call
  // tries the binding again.
  if (BindTransport() <= 0) {
    ReportMissingTransport();
    return RC_NO_TRANSPORT;
  }
  // A transport that an earlier call loaded but found without its status
  // entry stays loaded; it is refused here without a message.
  Ex_Vender_Read_fn venderRead = Transport().VenderRead();
  if (venderRead == nullptr) return RC_NO_TRANSPORT;

  const std::int32_t status = ReadStatus(venderRead);
  ProcessState& state = State();
  // Cleared whatever the status read gave, so the record read below runs
  // with the recovery gate closed.
  state.modelInfo.Clear();
  if (status == RC_SUCCESS) FillCaches(state);
  // The record and setup reads never change the result.
  return status;
}

}  // namespace
}  // namespace kav

extern "C" KAV_API int32_t KAV_CALL Kavro_InitKavro46(int32_t) {
  return kav::ExportedCall([] { return kav::Initialise(); });
}
