// The emulated device's USB descriptors, built from the device's layout
// (usb_layout.h): one configuration with one vendor-specific interface
// whose six bulk endpoints are the pipes, at high speed. And those of the
// root hub it hangs from, so that it has a place on its bus ("1-1") as a
// real device has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavemu::usb {

// The string descriptors' indexes and texts.
inline constexpr std::uint8_t kManufacturerIndex = 1;
inline constexpr std::uint8_t kProductIndex = 2;
inline constexpr std::uint8_t kSerialIndex = 3;
inline constexpr char kManufacturer[] = "Kav4600u project";
inline constexpr char kProduct[] = "Kav4600u emulated device";
inline constexpr char kSerial[] = "KAVEMU0001";

// Bulk endpoints at high speed take 512-byte packets.
inline constexpr std::uint16_t kBulkPacketSize = 512;

// The device descriptor.
std::vector<std::uint8_t> DeviceDescriptor();
// The configuration descriptor with its interface and endpoints.
std::vector<std::uint8_t> ConfigurationDescriptor();
// String descriptor `index` (0: the language list), or empty when there is
// no such string.
std::vector<std::uint8_t> StringDescriptor(std::uint8_t index);

// The root hub's device and configuration descriptors.
std::vector<std::uint8_t> RootHubDescriptors();

// Bytes as the hex text of a umockdev device description ("H: " lines).
std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace kavemu::usb
