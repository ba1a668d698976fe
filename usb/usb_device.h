// The USB devices as libusb shows them, and how one compares with the
// configured device: its ids and place, and whether its descriptors have
// the configured layout. Used by the transport to pick its device and by
// `kavro usb` to list and check them.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "usb_config.h"

namespace kavusb {

struct EndpointInfo {
  std::uint8_t address;
  std::uint8_t type;  // LIBUSB_TRANSFER_TYPE_*
  std::uint16_t maxPacketSize;
};

struct InterfaceInfo {
  std::uint8_t number;
  std::uint8_t alternate;
  std::uint8_t interfaceClass;
  std::vector<EndpointInfo> endpoints;
};

struct DeviceInfo {
  std::uint8_t bus;
  std::uint8_t address;
  std::string busPath;  // "1-4.2"; a root hub's is "usb1"
  std::uint16_t vendorId;
  std::uint16_t productId;
  bool opened;         // the device could be opened to read its strings
  std::string serial;  // empty when it has none or could not be opened
  std::string product;
  std::vector<InterfaceInfo> interfaces;  // of the active configuration
};

// The place of a device on its bus, as the kernel names it.
std::string BusPath(libusb_device* device);

// What libusb knows of a device without opening it, and, when `handle` is
// given, its strings too.
DeviceInfo Describe(libusb_device* device, libusb_device_handle* handle);

// The device's serial number, or "" when it has none or it cannot be read.
std::string SerialNumber(libusb_device_handle* handle, const libusb_device_descriptor& descriptor);

// Whether the ids and place (not the serial number) are the configured
// device's.
bool MatchesIdsAndPlace(const Config& config, const DeviceInfo& device);

// What keeps the device's interfaces from being the configured layout,
// one line each; empty when they are it. Each pipe's endpoint must be in
// the configured interface, bulk, in the pipe's direction and of a packet
// size bulk endpoints have (8 to 64 bytes at full speed, 512 at high
// speed, 1024 at SuperSpeed).
std::vector<std::string> LayoutProblems(const Config& config, const std::vector<InterfaceInfo>& interfaces);

// "interface 0: 0x81 bulk in 512, 0x01 bulk out 512, ..."
std::string InterfaceText(const InterfaceInfo& interface);

const char* TransferTypeName(std::uint8_t type);

}  // namespace kavusb
