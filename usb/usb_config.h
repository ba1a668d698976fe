// Which USB device the transport drives, and how its pipes and vendor
// requests sit on USB: the defaults of usb_layout.h, changed by the
// configuration file.
//
// The file is lines "key = value"; '#' starts a comment; numbers are decimal
// or 0x hex. Keys:
//   vendor_id, product_id  the device's ids (both or neither)
//   serial                 only the device with this serial number
//   bus_path               only the device at this place, as "1-4.2" (bus 1,
//                          port 4 of the root hub, port 2 of the hub there)
//   interface              the interface whose endpoints are the pipes
//   endpoints              six endpoint addresses, for pipes 0 to 5
//   recover_request, reset_request
//                          the device's bRequest for the library's requests
//                          REQ_RECOVER (2) and REQ_RESET (3)
//   status_request         the bRequest of the one-byte status read
// Keys left out keep their defaults. A missing file is no error: the
// defaults are the emulated device's.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kavusb {

inline constexpr int kPipeCount = 6;

struct Config {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::string serial;   // empty: any
  std::string busPath;  // empty: any
  std::uint8_t interface;
  std::array<std::uint8_t, kPipeCount> endpoints;
  std::uint8_t recoverRequest;
  std::uint8_t resetRequest;
  std::uint8_t statusRequest;
};

// The layout of usb_layout.h, for the emulated device's ids.
Config DefaultConfig();

// Applies the text of a configuration file to `config`. False with `why`
// naming the line at the first thing it cannot take; `config` is then
// unchanged.
bool ApplyConfigText(const std::string& text, Config& config, std::string& why);

// The defaults with the file at `path` applied. A file that does not exist
// leaves the defaults; one that cannot be read or parsed is false with
// `why`.
bool LoadConfig(const std::string& path, Config& config, std::string& why);

// The configuration as a file would say it, every key given.
std::string ConfigText(const Config& config);

// The bRequest that the library's vendor request `request` becomes.
std::uint8_t DeviceRequest(const Config& config, std::int32_t request);

// Whether pipe `pipe` reads from the device (pipes 0, 2, 4).
inline bool PipeIsIn(int pipe) { return pipe % 2 == 0; }

// Whether a serial number can be configured: printable, without spaces,
// quotes or backslashes, so that the configuration file and a udev rule
// say it as it is.
bool SerialShaped(const std::string& text);

// "1209:0001".
std::string IdText(std::uint16_t vendorId, std::uint16_t productId);

}  // namespace kavusb
