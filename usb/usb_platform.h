// What the USB transport and its tools need of the operating system beyond
// libusb: where the configuration lives, what the device's node says about
// who may open it, and the fork of a process that has libusb running. One
// implementation per system; Linux only for now (usb_platform_linux.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace kavusb::platform {

// The environment variable that names another configuration file, and the
// file read without it.
inline constexpr char kConfigVariable[] = "KAV4600U_USB_CONFIG";
inline constexpr char kDefaultConfigFile[] = "/etc/kav4600u/usb.conf";

// The configuration file of this process.
std::string ConfigFile();

// The group whose members may open the device once its udev rule is
// installed: the device group of the library's shared objects.
const char* DeviceGroup();

// The device node of bus `bus`, address `address`, and what it says about
// access: "/dev/bus/usb/001/004 (owner root, group plugdev, mode 0660)".
std::string DeviceNodeText(std::uint8_t bus, std::uint8_t address);

// Whether this process may open that node for reading and writing.
bool MayOpenDeviceNode(std::uint8_t bus, std::uint8_t address);

// Whether this process's user is in the device group (root counts as one).
bool InDeviceGroup();

// The name of this process's user.
std::string UserName();

// Whether this process may write the system's configuration (root).
bool Administrator();

// Runs `forget` in the child of every fork, before the child goes on: a
// child has none of its parent's threads, libusb's among them, so it must
// start afresh rather than use what they were in the middle of.
void AtForkInChild(void (*forget)());

}  // namespace kavusb::platform
