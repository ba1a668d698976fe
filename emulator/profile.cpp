#include "profile.h"

#include <cstring>

#include "profile_fields.h"
#include "wire.h"

namespace kavemu {
namespace {

// Device-defined record bytes; the host interprets only the profile fields
// (offsets 0, 22, 44, 72) and overwrites 114..117 with its own version.
constexpr char kModelName[] = "KAV4600U EMULATOR";
constexpr char kSerial[] = "EMU-000001";
constexpr char kFirmware[] = "E1.0";
constexpr char kProductText[] = "Kav4600u emulated image-capture device, rev E1.0";

// The setup block the host reads at initialisation (11 bytes): emulator-
// defined settings a real device would keep here.
constexpr std::uint8_t kSetupDefault[11] = {0x01, 0x00, 0x64, 0x00, 0x10, 0x00,
                                            0x08, 0x00, 0x00, 0x00, 0x00};

void Store(Block& b, const void* bytes, std::size_t count) {
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.bytes, bytes, count);
  b.length = static_cast<std::uint32_t>(count);
}

}  // namespace

KavEmuProfile DefaultProfile() {
  KavEmuProfile p{};
  p.recordTag = 0x4601;
  p.deviceType = 6;
  p.statusByte = 0x48;
  p.featureLevel = 0x0120;
  p.transferMode = 0;
  p.width = 640;
  p.height = 480;
  return p;
}

bool ValidProfile(const KavEmuProfile& p) { return SizeProblem(p.width, p.height).empty(); }

void PowerOn(Device& d, const KavEmuProfile& p) {
  d.profile = p;
  d.key = 0;
  d.led = 0;
  d.watchdog = 0;
  d.plSize = 0;
  // Power-on register contents that are easy to recognise: register r holds
  // r in both bytes (0x1212 for register 0x12).
  for (std::size_t r = 0; r < kIicRegisters; ++r) d.iic[r] = static_cast<std::uint16_t>(r * 0x0101);
  Store(d.setup, kSetupDefault, sizeof kSetupDefault);
  Store(d.product, kProductText, sizeof kProductText - 1);
  Store(d.userProduct, "", 0);
}

void BuildRecord(const KavEmuProfile& p, std::uint8_t out[kRecordSize]) {
  std::memset(out, 0, kRecordSize);
  wire::PutU16(out + 0, p.recordTag);
  std::memcpy(out + 2, kModelName, sizeof kModelName - 1);
  out[22] = p.deviceType;
  std::memcpy(out + 24, kSerial, sizeof kSerial - 1);
  wire::PutU16(out + 44, p.featureLevel);
  std::memcpy(out + 46, kFirmware, sizeof kFirmware - 1);
  wire::PutU32(out + 50, p.width);
  wire::PutU32(out + 54, p.height);
  wire::PutU16(out + 72, p.transferMode);
  std::memcpy(out + 114, "0000", 4);
}

std::uint8_t ExtraByte(std::uint32_t k) { return static_cast<std::uint8_t>(k * 13 + 7); }

}  // namespace kavemu
