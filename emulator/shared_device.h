// The process's way to the machine's one emulated device.
#pragma once

#include "device_state.h"
#include "os.h"

namespace kavemu {

// Holds the device's lock for its lifetime. ok() is false when the device is
// not available (the reason was written to stderr once) or its lock failed.
class DeviceHold {
 public:
  DeviceHold();
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

  bool ok() const { return device_ != nullptr; }
  Device& device() { return *device_; }

 private:
  os::SharedRegion* region_ = nullptr;
  Device* device_ = nullptr;
};

// The shared region's name: /dev/shm/kavemu-device on Linux.
inline constexpr char kRegionName[] = "kavemu-device";

}  // namespace kavemu
