// The process's way to its USB device: one libusb context, the device
// found by the configuration and opened once, and the claim of its
// interface, which the process holds only while a call of one of its
// threads is in flight.
//
// On Linux only one open file may claim an interface at a time. Several
// processes share the device, so none may keep it claimed while idle: the
// first call in flight claims it (waiting, within its own timeout, for a
// process that holds it), the last one out releases it, and calls of other
// threads that overlap in between share the claim.
#pragma once

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "usb_config.h"

namespace kavusb {

using Clock = std::chrono::steady_clock;

// How a call's wait for the interface ended.
enum class Claim { Held, TimedOut, Gone, Failed };

// The device as this process has it open. Each call in flight shares it;
// after the device went away it is closed when the last of them lets go.
class OpenDevice {
 public:
  OpenDevice(libusb_device_handle* handle, const Config& config);
  ~OpenDevice();
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  libusb_device_handle* handle() const { return handle_; }
  const Config& config() const { return config_; }

  // Counts a call in flight and sees the interface claimed for it. Held
  // means the caller must Leave().
  Claim Enter(Clock::time_point deadline);
  // The call is over: the last one out releases the interface.
  void Leave();
  // The device is gone: calls waiting to enter give up.
  void MarkGone();

 private:
  Claim ClaimInterface(Clock::time_point deadline);

  libusb_device_handle* handle_;
  const Config config_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int inFlight_ = 0;
  bool claimed_ = false;
  bool claiming_ = false;  // one thread claims; the others wait for it
  bool driverChecked_ = false;
  bool gone_ = false;
};

// The interface claimed for one call, released on every way out of it.
class InterfaceHold {
 public:
  InterfaceHold(OpenDevice& device, Clock::time_point deadline) : device_(device), claim_(device.Enter(deadline)) {}
  ~InterfaceHold() {
    if (claim_ == Claim::Held) device_.Leave();
  }
  InterfaceHold(const InterfaceHold&) = delete;
  InterfaceHold& operator=(const InterfaceHold&) = delete;

  Claim claim() const { return claim_; }

 private:
  OpenDevice& device_;
  const Claim claim_;
};

// The configured device, found and opened when this process has none open;
// null when it cannot be had (the reason is written to stderr once).
std::shared_ptr<OpenDevice> CurrentDevice();

// A call found the device gone: the next call looks for it afresh.
void DeviceWentAway(const std::shared_ptr<OpenDevice>& device);

}  // namespace kavusb
