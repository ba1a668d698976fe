// Device controls: watchdog, key, LED, IIC bus, PL image size and reset.
//
// All but the reset are one command-with-result exchange under the device
// lock; each member names its command and what it makes of the value.

#include <cstdint>

#include "kav4600u.h"
#include "kavusb20.h"
#include "process/export_boundary.h"
#include "process/process_state.h"
#include "protocol/command_exchange.h"
#include "protocol/commands.h"

namespace kav {
namespace {

// The IIC commands and the width of the read value follow the device type
// of the process's cached record.
struct IicVariant {
  std::uint16_t readCommand;
  std::uint16_t writeCommand;
  int readWidth;  // bytes stored by a read
};
constexpr IicVariant kIicNarrow{CMD_IIC_READ, CMD_IIC_WRITE, 1};
constexpr IicVariant kIicWide{CMD_IIC_READ_WIDE, CMD_IIC_WRITE_WIDE, 2};

const IicVariant& CurrentIicVariant() { return CurrentSwitches().WideDevice() ? kIicWide : kIicNarrow; }

// Values travel in the packet's 16-bit parameter field: only the low half
// reaches the device.
constexpr std::uint16_t Low16(std::int32_t v) { return static_cast<std::uint16_t>(v); }

// The member shape shared by four controls: the result value, widened,
// goes to an optional out pointer.
std::int32_t ValueControl(std::uint16_t command, std::uint16_t parameter, std::uint32_t* out) {
  return LockedCommandWithResult({command, parameter, 0}, nullptr, [out](std::uint16_t value) {
    if (out != nullptr) *out = value;
    return RC_SUCCESS;
  });
}

std::int32_t GetIicData(std::int32_t parameter, std::uint8_t* out) {
  const IicVariant& iic = CurrentIicVariant();
  return LockedCommandWithResult({iic.readCommand, Low16(parameter), 0}, nullptr,
                                 [out, &iic](std::uint16_t value) {
                                   if (out != nullptr) {
                                     out[0] = static_cast<std::uint8_t>(value);
                                     if (iic.readWidth == 2) out[1] = static_cast<std::uint8_t>(value >> 8);
                                   }
                                   return RC_SUCCESS;
                                 });
}

std::int32_t SetIicData(const std::uint8_t* data, std::int32_t length) {
  // The data are checked by the frame stage only, after the command has
  // gone out: the device expects the command whatever follows it.
  const IicVariant& iic = CurrentIicVariant();
  const DataStage stage{PIPE_IIC_OUT, data, length};
  return LockedCommandWithResult({iic.writeCommand, 0, static_cast<std::uint32_t>(length)}, &stage,
                                 [](std::uint16_t) { return RC_SUCCESS; });
}

std::int32_t SetPlImageSize(std::int32_t size) {
  // The device echoes the size it took. Compared as 32-bit numbers, so a
  // size it could not have taken (outside 0..65535) never confirms.
  return LockedCommandWithResult({CMD_SET_PL_IMAGE_SIZE, Low16(size), 0}, nullptr, [size](std::uint16_t value) {
    return static_cast<std::int32_t>(value) == size ? RC_SUCCESS : RC_FAILED;
  });
}

std::int32_t ResetDevice() {
  // An initialised device below the recovery feature level does not take
  // the request; without a record the request is made.
  if (CurrentSwitches().ResetRefused()) return RC_FAILED;
  Ex_Vender_ScanOrPrint_fn vendor = Transport().VenderScanOrPrint();
  // The result has only two values; a transport without the entry cannot
  // have reset anything.
  if (vendor == nullptr) return RC_FAILED;
  return (static_cast<std::uint32_t>(CallTransport(vendor, REQ_RESET, 0)) & 0xFFFFu) == 0 ? RC_SUCCESS
                                                                                   : RC_FAILED;
}

}  // namespace
}  // namespace kav

using kav::ExportedCall;

extern "C" KAV_API int32_t KAV_CALL Kavro_SetWatchdog(int32_t value, uint32_t* out) {
  return ExportedCall([&] { return kav::ValueControl(kav::CMD_SET_WATCHDOG, kav::Low16(value), out); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_CheckKey(uint32_t* out) {
  return ExportedCall([&] { return kav::ValueControl(kav::CMD_CHECK_KEY, 0, out); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_ControlLED_OnOff(int32_t value, uint32_t* out) {
  return ExportedCall([&] { return kav::ValueControl(kav::CMD_CONTROL_LED, kav::Low16(value), out); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_GetPLImageSize(uint32_t* out) {
  return ExportedCall([&] { return kav::ValueControl(kav::CMD_GET_PL_IMAGE_SIZE, 0, out); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_SetPLImageSize(int32_t size) {
  return ExportedCall([&] { return kav::SetPlImageSize(size); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_GetIICData(int32_t parameter, uint8_t* out) {
  return ExportedCall([&] { return kav::GetIicData(parameter, out); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_SetIICData(const uint8_t* data, int32_t length) {
  return ExportedCall([&] { return kav::SetIicData(data, length); });
}

extern "C" KAV_API int32_t KAV_CALL Kavro_ResetDevice(void) {
  return ExportedCall([] { return kav::ResetDevice(); });
}
