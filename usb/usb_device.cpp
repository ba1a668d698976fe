/*
 * Copies what libusb says about a device into plain DeviceInfo values and compares those with a
 * Config. Describe reads the ids, the place and the active configuration without opening the
 * device; only the strings need an open handle. MatchesIdsAndPlace, LayoutProblems and
 * InterfaceText then work on the copies, so they can run after the handle is closed and the device
 * list freed. Nothing is kept between calls.
 */
#include "usb_device.h"

#include <cstdio>

namespace kavusb {
namespace {

// LayoutProblems spells these sizes out in its message too, so the two change together.
constexpr std::uint16_t kBulkPacketSizes[] = {8, 16, 32, 64, 512, 1024};

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Index 0 in a descriptor means the device has no such string. That case, a missing handle and a
// failed read all come back as "", which callers cannot tell apart.
std::string StringDescriptor(libusb_device_handle* handle, std::uint8_t index) {
  if (!handle || index == 0) return {};
  unsigned char text[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  return n > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) : std::string();
}

// Each alternate setting becomes an entry of its own, so an interface with two settings gives two
// entries with the same number. Without a readable active configuration the list is empty, which
// LayoutProblems reports as a missing interface.
std::vector<InterfaceInfo> Interfaces(libusb_device* device) {
  std::vector<InterfaceInfo> result;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return result;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      InterfaceInfo info{alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass, {}};
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        // The masks keep the transfer type (bits 0 and 1) and the packet size (bits 0 to 10). The
        // bits above the size count extra transactions: 0x1400 & 0x07FF is 0x0400, a size of 1024.
        info.endpoints.push_back(EndpointInfo{ep.bEndpointAddress,
                                              static_cast<std::uint8_t>(ep.bmAttributes & 0x03),
                                              static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x07FF)});
      }
      result.push_back(std::move(info));
    }
  }
  libusb_free_config_descriptor(config);
  return result;
}

}  // namespace

std::string BusPath(libusb_device* device) {
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  const std::string bus = std::to_string(libusb_get_bus_number(device));
  // A root hub has no port numbers (n is 0) and a failed lookup is negative; both take the "usb"
  // form.
  if (n <= 0) return "usb" + bus;
  std::string path = bus + "-";
  for (int i = 0; i < n; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  return path;
}

std::string SerialNumber(libusb_device_handle* handle, const libusb_device_descriptor& descriptor) {
  return StringDescriptor(handle, descriptor.iSerialNumber);
}

DeviceInfo Describe(libusb_device* device, libusb_device_handle* handle) {
  DeviceInfo info{};
  info.bus = libusb_get_bus_number(device);
  info.address = libusb_get_device_address(device);
  info.busPath = BusPath(device);
  libusb_device_descriptor descriptor{};
  // If this read fails, the ids stay 0 and `opened` stays false even with a handle. The handle is
  // only borrowed; the caller closes it.
  if (libusb_get_device_descriptor(device, &descriptor) == 0) {
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    if (handle) {
      info.opened = true;
      info.serial = SerialNumber(handle, descriptor);
      info.product = StringDescriptor(handle, descriptor.iProduct);
    }
  }
  info.interfaces = Interfaces(device);
  return info;
}

bool MatchesIdsAndPlace(const Config& config, const DeviceInfo& device) {
  return device.vendorId == config.vendorId && device.productId == config.productId &&
         (config.busPath.empty() || config.busPath == device.busPath);
}

// A missing interface ends the check, since no pipe could be looked up. Otherwise each pipe is
// checked on its own, and one pipe can add two lines, for its type and for its size.
std::vector<std::string> LayoutProblems(const Config& config, const std::vector<InterfaceInfo>& interfaces) {
  std::vector<std::string> problems;
  const InterfaceInfo* chosen = nullptr;
  // Alternate setting 0 is the one an interface starts in, so endpoints found only in other
  // settings do not count.
  for (const InterfaceInfo& i : interfaces)
    if (i.number == config.interface && i.alternate == 0) chosen = &i;
  if (!chosen) {
    problems.push_back("the device has no interface " + std::to_string(config.interface));
    return problems;
  }
  for (int pipe = 0; pipe < kPipeCount; ++pipe) {
    const std::uint8_t address = config.endpoints[pipe];
    const std::string what = "pipe " + std::to_string(pipe) + " (endpoint " + Hex2(address) + ")";
    const EndpointInfo* found = nullptr;
    // Bit 7 of the address is the direction, so comparing whole addresses checks that as well:
    // 0x81 does not match 0x01.
    for (const EndpointInfo& e : chosen->endpoints)
      if (e.address == address) found = &e;
    if (!found) {
      problems.push_back(what + ": interface " + std::to_string(config.interface) + " has no such endpoint");
      continue;
    }
    if (found->type != LIBUSB_TRANSFER_TYPE_BULK)
      problems.push_back(what + ": " + TransferTypeName(found->type) + " endpoint, not bulk");
    bool sizeKnown = false;
    for (std::uint16_t size : kBulkPacketSizes) sizeKnown = sizeKnown || found->maxPacketSize == size;
    if (!sizeKnown)
      problems.push_back(what + ": packet size " + std::to_string(found->maxPacketSize) +
                         " is no bulk endpoint's (8, 16, 32, 64, 512 or 1024)");
  }
  return problems;
}

// Types stored by Interfaces are masked to 0 to 3, which leaves only 3, interrupt, for the
// default.
const char* TransferTypeName(std::uint8_t type) {
  switch (type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL:
      return "control";
    case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS:
      return "isochronous";
    case LIBUSB_TRANSFER_TYPE_BULK:
      return "bulk";
    default:
      return "interrupt";
  }
}

std::string InterfaceText(const InterfaceInfo& interface) {
  std::string text = "interface " + std::to_string(interface.number);
  if (interface.alternate) text += " alt " + std::to_string(interface.alternate);
  text += ":";
  if (interface.endpoints.empty()) text += " no endpoints";
  for (std::size_t i = 0; i < interface.endpoints.size(); ++i) {
    const EndpointInfo& e = interface.endpoints[i];
    text += std::string(i ? ", " : " ") + Hex2(e.address) + " " + TransferTypeName(e.type) +
            ((e.address & 0x80) ? " in " : " out ") + std::to_string(e.maxPacketSize);
  }
  return text;
}

}  // namespace kavusb
