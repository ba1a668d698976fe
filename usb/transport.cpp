// The four entry points of kavusb20.h over libusb: each pipe a bulk
// endpoint of the device's interface, the vendor requests control
// transfers on endpoint 0 (usb_layout.h; the configuration file may say
// otherwise for a real device).
//
// Every call is synchronous and within the timeout it is given. A short or
// failed transfer reports what it moved, and a failed one never the whole
// count, so the library sees the failure. A stalled endpoint is cleared
// before the call returns; a device that went away fails the call, and a
// later call looks for it again.
#include <algorithm>
#include <cstdint>

#include "kavusb20.h"
#include "usb_config.h"
#include "usb_layout.h"
#include "usb_session.h"

namespace kavusb {
namespace {

// The vendor requests have no timeout of their own; a device answers
// them at once.
constexpr unsigned kVendorTimeoutMs = 1000;

unsigned RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // libusb takes 0 for no limit: a call whose time is up still gets the
  // shortest wait, never an endless one.
  return static_cast<unsigned>(std::max<std::int64_t>(left, 1));
}

std::int32_t Bulk(std::int32_t pipe, std::uint8_t* data, std::int32_t length, std::int32_t timeoutMs, bool in) {
  if (pipe < 0 || pipe >= kPipeCount || PipeIsIn(pipe) != in || !data || length <= 0) return 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
  const std::shared_ptr<OpenDevice> device = CurrentDevice();
  if (!device) return 0;
  InterfaceHold hold(*device, deadline);
  if (hold.claim() == Claim::Gone) DeviceWentAway(device);
  if (hold.claim() != Claim::Held) return 0;

  const std::uint8_t endpoint = device->config().endpoints[pipe];
  int moved = 0;
  const int rc = libusb_bulk_transfer(device->handle(), endpoint, data, length, &moved, RemainingMs(deadline));
  if (rc == LIBUSB_ERROR_PIPE) {
    // The device stalled the endpoint: it stays halted, for every process,
    // until someone clears it.
    libusb_clear_halt(device->handle(), endpoint);
  } else if (rc == LIBUSB_ERROR_NO_DEVICE) {
    DeviceWentAway(device);
  }
  // A failed transfer that filled the buffer (the device babbled past it)
  // did not deliver what was asked.
  if (rc != 0 && moved >= length) moved = 0;
  return moved;
}

// A control transfer on endpoint 0. Only the interface's endpoints need
// the claim: these go through while another process holds it.
std::int32_t Control(const std::shared_ptr<OpenDevice>& device, std::uint8_t requestType, std::uint8_t request,
                     std::uint16_t value, std::uint8_t* data, std::uint16_t length) {
  const int rc =
      libusb_control_transfer(device->handle(), requestType, request, value, 0, data, length, kVendorTimeoutMs);
  if (rc == LIBUSB_ERROR_NO_DEVICE) DeviceWentAway(device);
  return rc;
}

}  // namespace
}  // namespace kavusb

extern "C" {

KAVUSB_API std::int32_t KAVUSB_CALL Ex_ReadData(std::int32_t pipe, void* dst, std::int32_t len,
                                                std::int32_t timeout_ms) {
  try {
    return kavusb::Bulk(pipe, static_cast<std::uint8_t*>(dst), len, timeout_ms, true);
  } catch (...) {
    return 0;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_WriteData(std::int32_t pipe, const void* src, std::int32_t len,
                                                 std::int32_t timeout_ms) {
  try {
    // libusb takes the buffer of either direction as writable; it only
    // reads an OUT transfer's.
    return kavusb::Bulk(pipe, static_cast<std::uint8_t*>(const_cast<void*>(src)), len, timeout_ms, false);
  } catch (...) {
    return 0;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(std::int32_t request, std::int32_t value) {
  try {
    const std::shared_ptr<kavusb::OpenDevice> device = kavusb::CurrentDevice();
    if (!device) return LIBUSB_ERROR_NO_DEVICE;
    const std::int32_t rc = kavusb::Control(device, KAV_USB_VENDOR_OUT_TYPE,
                                            kavusb::DeviceRequest(device->config(), request),
                                            static_cast<std::uint16_t>(value), nullptr, 0);
    // A libusb error's low 16 bits are never 0.
    return rc < 0 ? rc : 0;
  } catch (...) {
    return LIBUSB_ERROR_OTHER;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_Read(std::uint8_t* status) {
  if (!status) return LIBUSB_ERROR_INVALID_PARAM;
  try {
    const std::shared_ptr<kavusb::OpenDevice> device = kavusb::CurrentDevice();
    if (!device) return LIBUSB_ERROR_NO_DEVICE;
    std::uint8_t byte = 0;
    const std::int32_t rc = kavusb::Control(device, KAV_USB_VENDOR_IN_TYPE, device->config().statusRequest, 0,
                                            &byte, KAV_USB_STATUS_LENGTH);
    if (rc != static_cast<std::int32_t>(KAV_USB_STATUS_LENGTH)) return rc < 0 ? rc : LIBUSB_ERROR_IO;
    *status = byte;
    return 0;
  } catch (...) {
    return LIBUSB_ERROR_OTHER;
  }
}

}  // extern "C"
