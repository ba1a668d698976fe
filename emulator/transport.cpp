// The four entry points of the transport, over the emulated device. Each
// call decides under the device's lock and then delivers, waits and paces
// without it, so a slow or blocked reader never holds up the others.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "kavemu.h"
#include "kavusb20.h"
#include "os.h"
#include "protocol.h"
#include "shared_device.h"
#include "test_card.h"

namespace kavemu {
namespace {

// USB 2.0 high speed: bulk data near 40 MB/s, everything in whole 125 us
// microframes.
constexpr std::uint64_t kMicroframeUs = 125;
constexpr std::uint64_t kBytesPerMicrosecond = 40;
// A blocked image read gives up after this long, so that a test that forgets
// to release it fails instead of hanging.
constexpr std::uint64_t kBlockedReadLimitUs = 30'000'000;
// How often a held read looks whether it may go on: often enough that its
// release is a moment a test can choose to within a tenth of a millisecond.
constexpr std::uint64_t kBlockedReadPollUs = 100;

// A thread that has made no paced call for this long starts afresh on the
// bus, rather than having its bytes counted from its earlier calls.
constexpr std::uint64_t kBusIdleUs = 2000;

// One thread's use of the bus. The bytes of a run of paced calls flow at
// 40 MB/s from the first call's start; each call ends on a whole microframe
// of that run, at least one microframe after the previous call's end (a
// short packet has the bus for a microframe). The calls sleep to those
// moments, not for a time, so that what one sleep oversleeps the next does
// not add to: an image read in pieces takes what one read of it takes, and
// a run of calls keeps the pacing's rate however late the system wakes us.
struct BusClock {
  std::uint64_t originUs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t endUs = 0;  // when the previous call ended, or 0
};
// Initial-exec, as the identity in os_posix.cpp, for the same reason.
[[gnu::tls_model("initial-exec")]] thread_local BusClock t_bus;

std::uint64_t WholeMicroframes(std::uint64_t us) { return (us + kMicroframeUs - 1) / kMicroframeUs * kMicroframeUs; }

// `began`: when the call began, taken before it did its work.
void Pace(bool on, std::uint64_t bytes, std::uint64_t began) {
  if (!on) return;
  if (t_bus.endUs == 0 || began > t_bus.endUs + kBusIdleUs) t_bus = BusClock{began, 0, began};
  t_bus.bytes += bytes;
  const std::uint64_t carried = WholeMicroframes((t_bus.bytes + kBytesPerMicrosecond - 1) / kBytesPerMicrosecond);
  const std::uint64_t afterPrevious = t_bus.endUs - t_bus.originUs + kMicroframeUs;
  t_bus.endUs = t_bus.originUs + std::max(carried, afterPrevious);
  os::SleepUntilMicroseconds(t_bus.endUs);
}

// Whom the thread's calls count as (KavEmu_ActFor), and the USB fault that
// struck its last call (KavEmu_LastUsbFault). Initial-exec, as the bus
// clock.
[[gnu::tls_model("initial-exec")]] thread_local os::Caller t_actingFor{0, 0};
[[gnu::tls_model("initial-exec")]] thread_local std::uint8_t t_usbFault = 0;

os::Caller CallerOfThisCall() { return t_actingFor.process != 0 ? t_actingFor : os::Self(); }

std::int32_t Read(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t timeoutMs) {
  t_usbFault = 0;
  if (!dst || len <= 0) return 0;
  const os::Caller caller = CallerOfThisCall();
  const std::uint64_t giveUp = os::MonotonicMicroseconds() + kBlockedReadLimitUs;
  ReadPlan plan;
  for (;;) {
    {
      DeviceHold hold;
      if (!hold.ok()) return 0;
      HostRead(hold.device(), caller, pipe, len, timeoutMs, plan);
    }
    if (plan.kind != ReadPlan::Kind::Blocked) break;
    if (os::MonotonicMicroseconds() > giveUp) return 0;
    os::SleepMicroseconds(kBlockedReadPollUs);
  }
  t_usbFault = plan.usbFault;
  if (plan.delayMs) os::SleepMicroseconds(std::uint64_t{plan.delayMs} * 1000);
  if (plan.lost) return 0;
  const std::uint64_t began = plan.pacing ? os::MonotonicMicroseconds() : 0;
  auto* out = static_cast<std::uint8_t*>(dst);
  switch (plan.kind) {
    case ReadPlan::Kind::Bytes: {
      const std::size_t n = std::min(plan.bytes.size(), static_cast<std::size_t>(len));
      std::memcpy(out, plan.bytes.data(), n);
      Pace(plan.pacing, n, began);
      return static_cast<std::int32_t>(n);
    }
    case ReadPlan::Kind::Image:
      card::FillStream(plan.width, plan.height, plan.frame, plan.shift, plan.offset, out, plan.count);
      if (plan.corrupt && plan.count > 0) out[plan.count / 2] ^= 0xFF;
      Pace(plan.pacing, plan.count, began);
      return static_cast<std::int32_t>(plan.count);
    default:
      // Nothing to deliver: a real device stays silent until the timeout.
      if (plan.pacing && timeoutMs > 0) os::SleepMicroseconds(std::uint64_t(timeoutMs) * 1000);
      return 0;
  }
}

std::int32_t Write(std::int32_t pipe, const void* src, std::int32_t len) {
  t_usbFault = 0;
  if (!src || len <= 0) return 0;
  const os::Caller caller = CallerOfThisCall();
  std::int32_t written = 0;
  bool pacing = false;
  std::uint64_t began = 0;
  {
    DeviceHold hold;
    if (!hold.ok()) return 0;
    pacing = hold.device().pacing != 0;
    if (pacing) began = os::MonotonicMicroseconds();
    written = HostWrite(hold.device(), caller, pipe, static_cast<const std::uint8_t*>(src), len, t_usbFault);
  }
  Pace(pacing, static_cast<std::uint64_t>(len), began);
  return written;
}

}  // namespace
}  // namespace kavemu

extern "C" {

KAVUSB_API std::int32_t KAVUSB_CALL Ex_ReadData(std::int32_t pipe, void* dst, std::int32_t len,
                                                std::int32_t timeout_ms) {
  try {
    return kavemu::Read(pipe, dst, len, timeout_ms);
  } catch (...) {
    return 0;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_WriteData(std::int32_t pipe, const void* src, std::int32_t len,
                                                 std::int32_t) {
  try {
    return kavemu::Write(pipe, src, len);
  } catch (...) {
    return 0;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(std::int32_t request, std::int32_t value) {
  kavemu::t_usbFault = 0;
  try {
    bool pacing = false;
    std::uint64_t began = 0;
    std::int32_t result = kavemu::protocol::kVendorUnreachable;
    {
      kavemu::DeviceHold hold;
      if (!hold.ok()) return kavemu::protocol::kVendorUnreachable;
      pacing = hold.device().pacing != 0;
      if (pacing) began = kavemu::os::MonotonicMicroseconds();
      result = kavemu::HostVendorRequest(hold.device(), request, value);
    }
    kavemu::Pace(pacing, 0, began);
    return result;
  } catch (...) {
    return kavemu::protocol::kVendorUnreachable;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_Read(std::uint8_t* status) {
  kavemu::t_usbFault = 0;
  if (!status) return kavemu::protocol::kStatusReadUnreachable;
  try {
    kavemu::DeviceHold hold;
    if (!hold.ok()) return kavemu::protocol::kStatusReadUnreachable;
    return kavemu::HostStatusRead(hold.device(), *status);
  } catch (...) {
    return kavemu::protocol::kStatusReadUnreachable;
  }
}

KAVEMU_API int KAVEMU_CALL KavEmu_LastUsbFault(void) { return kavemu::t_usbFault; }

KAVEMU_API int KAVEMU_CALL KavEmu_ActFor(uint32_t process, uint32_t thread) {
  kavemu::t_actingFor = kavemu::os::Caller{process, process != 0 ? thread : 0};
  return KAVEMU_OK;
}

}  // extern "C"
