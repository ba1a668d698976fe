// A umockdev testbed in which the emulated device is attached to USB bus 1
// behind its root hub, as 1-1, its node answered by a UsbfsDevice. Programs
// run with umockdev's preload library and the testbed's directory in their
// environment (UMOCKDEV_DIR, which creating the testbed sets in this
// process's) see it in sysfs, through udev and at /dev/bus/usb/001/NNN.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <string>

#include "usbfs_device.h"

namespace kavemu::usb {

class UsbTestbed {
 public:
  // Null with the reason in `why` when the testbed cannot be made.
  static std::unique_ptr<UsbTestbed> Create(std::string& why);
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  UsbfsDevice& device() { return *device_; }

  // Takes the device off the bus, as pulling its cable does.
  void Unplug();
  // Attaches it again; like a real device it comes back at the next address.
  void Plug();
  bool plugged() const { return plugged_; }

 private:
  UsbTestbed() = default;
  bool AddDevice(std::string& why);

  UMockdevTestbed* testbed_ = nullptr;
  std::unique_ptr<UsbfsDevice> device_;
  std::uint8_t address_ = 2;
  bool plugged_ = false;
};

}  // namespace kavemu::usb
