// The machine's emulated device, set up for one benchmark and put back
// afterwards: a profile of the benchmark's choosing, no faults, no reply
// delay, pacing as asked.
#pragma once

#include <cstdint>

#include "kavemu.h"

namespace kavbench {

class EmulatedDevice {
 public:
  struct Setup {
    std::uint8_t deviceType = 6;
    std::uint16_t transferMode = 0;
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    bool pacing = false;
  };

  explicit EmulatedDevice(const Setup& setup) {
    saved_ = KavEmu_GetProfile(&profile_) == KAVEMU_OK;
    KavEmuProfile p = profile_;
    p.recordTag = 0x4601;
    p.statusByte = 0x48;
    p.deviceType = setup.deviceType;
    p.transferMode = setup.transferMode;
    p.width = setup.width;
    p.height = setup.height;
    ok_ = saved_ && KavEmu_SetProfile(&p) == KAVEMU_OK && KavEmu_SetPacing(setup.pacing ? 1 : 0) == KAVEMU_OK &&
          KavEmu_ClearFaults() == KAVEMU_OK && KavEmu_SetReplyDelay(0) == KAVEMU_OK &&
          KavEmu_BlockImages(0) == KAVEMU_OK;
  }
  ~EmulatedDevice() {
    if (!saved_) return;
    KavEmu_BlockImages(0);
    KavEmu_SetPacing(0);
    KavEmu_SetProfile(&profile_);
  }
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  bool ok() const { return ok_; }

 private:
  KavEmuProfile profile_{};
  bool saved_ = false;
  bool ok_ = false;
};

}  // namespace kavbench
