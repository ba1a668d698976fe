// What `kavro usb list` and `kavro usb check` find out: the attached USB
// devices as libusb describes them, each compared with the configured
// device, and what stands between this user and the configured device.
#pragma once

#include <libusb.h>

#include <string>
#include <vector>

#include "usb_config.h"
#include "usb_device.h"

namespace kavusb {

struct ListedDevice {
  DeviceInfo info;
  bool configured;  // the configured device's ids, place and (when configured) serial number
  std::vector<std::string> layoutProblems;  // empty when its layout is the configured one
};

// Every attached device, in libusb's order. Each is opened, where this user
// may, for its strings.
std::vector<ListedDevice> ListDevices(libusb_context* context, const Config& config);

struct Finding {
  std::string what;    // "configuration", "device", "layout", "access"
  bool ok;
  std::string detail;  // what was found
  std::string fix;     // what to do about it; empty when ok
};

// The configuration file, then the configured device: attached, with the
// configured layout, and open to this user. A check that cannot be made
// because an earlier one failed is left out.
std::vector<Finding> CheckSetup(libusb_context* context, const std::string& configFile);

}  // namespace kavusb
