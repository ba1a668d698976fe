// Image capture in both modes: one exchange, two delivery rules.
//
// The device lock covers only the wait for the image flag, the image
// command and the setting of the flag; the image itself is read without
// the lock, so other locked operations run during a transfer while image
// reads of all processes still follow one another.

#include <algorithm>
#include <cstdint>

#include "image/delivery.h"
#include "image/image_flag.h"
#include "image/image_plan.h"
#include "kav4600u.h"
#include "kavusb20.h"
#include "process/export_boundary.h"
#include "process/process_state.h"
#include "protocol/command_channel.h"
#include "protocol/locked_transaction.h"
#include "protocol/timing.h"

namespace kav {
namespace {

// The whole transfer straight into the working buffer, in one read or in
// pieces. A short piece ends the transfer: nothing further is asked for.
std::int32_t ReadImage(std::uint8_t* buffer, std::int32_t transferSize, bool singleRead) {
  Ex_ReadData_fn read = Transport().ReadData();
  if (read == nullptr) return RC_NO_TRANSPORT;
  const std::int32_t piece = singleRead ? transferSize : kImagePieceBytes;
  for (std::int32_t done = 0; done < transferSize;) {
    const std::int32_t count = std::min(transferSize - done, piece);
    if (CallTransport(read, PIPE_IMAGE_IN, buffer + done, count, kImageReadTimeoutMs) != count) return RC_READ_FAILED;
    done += count;
  }
  return RC_SUCCESS;
}

std::int32_t CaptureImage(std::uint8_t* dst, std::int32_t length, const ImagePlan& plan) {
  const auto transferSize = static_cast<std::int32_t>(plan.transferSize);
  // Obtained before the lock so that no one waits on us while we allocate.
  ReceiveBuffer buffer(static_cast<std::size_t>(transferSize), dst, plan.deliver ? plan.shift : 0);
  if (buffer.Received() == nullptr) return RC_NO_MEMORY;

  ImageReaderClaim claim;
  std::int32_t rc = RunLockedTransaction([&] {
    WaitForImageFlag();
    const std::int32_t sent = SendCommand(plan.command, 0, static_cast<std::uint32_t>(transferSize));
    // Set also after a failed command, and cleared again below at once.
    claim.Begin();
    return sent;
  });
  if (rc == RC_SUCCESS) rc = ReadImage(buffer.Received(), transferSize, plan.singleRead);
  if (rc == RC_SUCCESS && plan.deliver) {
    DeliverImage(dst, buffer.Received(), static_cast<std::size_t>(length), plan.shift, plan.invert);
  }
  buffer.Release();
  claim.End();
  return rc;
}

std::int32_t RecImage(ImageMode mode, std::uint8_t* dst, std::int32_t length, bool invert) {
  if (dst == nullptr || length < 1) return RC_BAD_ARGUMENT;
  const ImagePlan plan = PlanImage(mode, CurrentSwitches(), length, invert);
  // The transport could not be asked for such a count.
  if (plan.transferSize > kMaxTransferSize) return RC_BAD_ARGUMENT;
  return CaptureImage(dst, length, plan);
}

}  // namespace
}  // namespace kav

using kav::ExportedCall;

extern "C" KAV_API int32_t KAV_CALL Kavro_RecImageFromDevice(uint8_t* dst, int32_t length, int32_t invert) {
  return ExportedCall([&] { return kav::RecImage(kav::ImageMode::First, dst, length, invert != 0); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_RecPLImageFromDevice(uint8_t* dst, int32_t length, int32_t /*reserved*/) {
  return ExportedCall([&] { return kav::RecImage(kav::ImageMode::Plain, dst, length, false); });
}
