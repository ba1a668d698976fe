/*
 * Builds the USB descriptors of the emulated device and its root hub as raw bytes. Device() and
 * Configuration() lay out the fields for both, and the public functions supply the values. Control
 * requests are answered from the same functions that fill the testbed's sysfs description, so a
 * host reads the same device either way.
 */
#include "usb_descriptors.h"

#include <cstdio>

#include "usb_layout.h"

namespace kavemu::usb {
namespace {

constexpr std::uint8_t kDeviceType = 1, kConfigurationType = 2, kStringType = 3, kInterfaceType = 4,
                       kEndpointType = 5;
constexpr std::uint8_t kBulk = 2, kInterrupt = 3;
constexpr std::uint8_t kVendorClass = 0xFF, kHubClass = 9;
constexpr std::uint16_t kEnglish = 0x0409;

// USB sends the low byte first: 0x0200 goes out as 00 02.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::vector<std::uint8_t> Device(std::uint8_t deviceClass, std::uint16_t vendor, std::uint16_t product,
                                 std::uint16_t release, bool strings) {
  std::vector<std::uint8_t> d{18, kDeviceType};
  Put16(d, 0x0200);  // USB 2.0
  // Class, subclass, protocol, then the packet size of endpoint 0, which is 64 at high speed.
  d.insert(d.end(), {deviceClass, 0, deviceClass == kHubClass ? std::uint8_t{1} : std::uint8_t{0}, 64});
  Put16(d, vendor);
  Put16(d, product);
  Put16(d, release);
  if (strings) {
    d.insert(d.end(), {kManufacturerIndex, kProductIndex, kSerialIndex, 1});
  } else {
    // String index 0 tells the host that there is no such string; the final 1 is the number of
    // configurations.
    d.insert(d.end(), {0, 0, 0, 1});
  }
  return d;
}

// A configuration of one interface with the given endpoints
// (address, attributes, packet size, interval).
struct Endpoint {
  std::uint8_t address, attributes;
  std::uint16_t packetSize;
  std::uint8_t interval;
};

std::vector<std::uint8_t> Configuration(std::uint8_t interfaceNumber, std::uint8_t interfaceClass,
                                        const std::vector<Endpoint>& endpoints) {
  std::vector<std::uint8_t> c{9, kConfigurationType};
  // The total covers the configuration, its interface and all endpoints, so that a host can fetch
  // them in one request: six endpoints give 9 + 9 + 42 = 60 bytes.
  Put16(c, static_cast<std::uint16_t>(9 + 9 + 7 * endpoints.size()));
  c.insert(c.end(), {1, 1, 0, 0x80, 50});  // one interface, value 1, bus powered, 100 mA
  c.insert(c.end(), {9, kInterfaceType, interfaceNumber, 0, static_cast<std::uint8_t>(endpoints.size()),
                     interfaceClass, 0, 0, 0});
  for (const Endpoint& e : endpoints) {
    c.insert(c.end(), {7, kEndpointType, e.address, e.attributes});
    Put16(c, e.packetSize);
    c.push_back(e.interval);
  }
  return c;
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor() {
  return Device(0, KAV_USB_EMULATED_VENDOR_ID, KAV_USB_EMULATED_PRODUCT_ID, 0x0200, true);
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
  std::vector<Endpoint> endpoints;
  // Endpoints are listed in pipe order; the interval stays 0 because bulk endpoints are not polled
  // periodically.
  for (int pipe = 0; pipe < KAV_USB_PIPE_COUNT; ++pipe)
    endpoints.push_back(Endpoint{KAV_USB_PIPE_ENDPOINTS[pipe], kBulk, kBulkPacketSize, 0});
  return Configuration(KAV_USB_INTERFACE, kVendorClass, endpoints);
}

std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) {
  std::vector<std::uint8_t> s;
  if (index == 0) {
    s = {4, kStringType};
    Put16(s, kEnglish);
    return s;
  }
  const char* text = index == kManufacturerIndex ? kManufacturer
                     : index == kProductIndex    ? kProduct
                     : index == kSerialIndex     ? kSerial
                                                 : nullptr;
  if (!text) return s;
  s = {0, kStringType};
  // String descriptors hold UTF-16, low byte first. Widening each char is enough for ASCII texts
  // only. The size is filled in afterwards: the ten characters of kSerial give 2 + 20 = 22. It
  // must fit one byte, which limits a text to 126 characters.
  for (const char* c = text; *c; ++c) Put16(s, static_cast<std::uint8_t>(*c));
  s[0] = static_cast<std::uint8_t>(s.size());
  return s;
}

std::vector<std::uint8_t> RootHubDescriptors() {
  // The ids every Linux USB 2.0 root hub has; one port.
  std::vector<std::uint8_t> d = Device(kHubClass, 0x1d6b, 0x0002, 0x0601, false);
  // The hub's status change endpoint. At high speed, interval 12 means 2^11 microframes of 125
  // microseconds, or 256 ms.
  const std::vector<std::uint8_t> c = Configuration(0, kHubClass, {Endpoint{0x81, kInterrupt, 4, 12}});
  d.insert(d.end(), c.begin(), c.end());
  return d;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

}  // namespace kavemu::usb
