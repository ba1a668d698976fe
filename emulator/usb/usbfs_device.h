// The emulated device behind a usbfs node: an ioctl handler for umockdev
// that answers what libusb's Linux backend asks of /dev/bus/usb/BBB/DDD
// (submit, reap and discard URBs; claim and release the interface; clear
// halts; control transfers), as the kernel and the device together would.
//
// Each process that opens the node is a client. Its transfers run on two
// threads of its own, one for the command channel and endpoint 0 and one
// for the image pipe, so that an image read that waits never holds up the
// commands, and so that the emulator sees each client as one caller. A
// transfer completes when the emulator has answered it; one the device has
// no answer for stays in flight until the host discards it, as a device
// that NAKs does.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kavemu::usb {

class UsbfsDevice {
 public:
  explicit UsbfsDevice(std::uint8_t address);
  ~UsbfsDevice();
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // The handler to attach to the device's node.
  UMockdevIoctlBase* handler() const { return handler_; }

  // The device went away: transfers in flight end as the device gone, and
  // every file opened before fails from now on.
  void Unplug();
  // The device is back at a new address; files opened from now on work.
  void Plug(std::uint8_t address);

  // Where umockdev listens for the node's clients: how a new client's
  // process is found.
  void SetSocket(const std::string& path);

  // A kernel driver of this name has the interface whenever the device is
  // plugged in, as one that matches a device binds to it: claiming the
  // interface takes disconnecting it first. Empty: none (the default).
  void BindDriver(const std::string& name);

  // Whether an emulator call is still running for some client (an image
  // read held by `kavemu block on`, a delayed reply).
  bool Busy() const;

  struct Shared;

 private:
  UMockdevIoctlBase* handler_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kavemu::usb
