// kavro usb setup: the configuration file and the udev rule for a real
// device, written under a root directory: "/" on the machine itself, a
// scratch directory for a test or a package's staging area.
#pragma once

#include <cstdint>
#include <string>

#include "usb_config.h"

namespace kavusb {

// The rule is named so that one written here, in /etc/udev/rules.d,
// replaces the package's example of the same name.
inline constexpr char kRuleFile[] = "60-kav4600u.rules";
inline constexpr char kRuleDirectory[] = "/etc/udev/rules.d";

// "VVVV:PPPP", each four hex digits.
bool ParseIds(const std::string& text, std::uint16_t& vendorId, std::uint16_t& productId);

// The udev rule that gives the device's node to `group`, mode 0660: to
// the device group of the library's shared objects, so that its members,
// and only they, use the device.
std::string UdevRule(const Config& config, const std::string& group);

struct SetupFiles {
  std::string config;
  std::string rule;
};
SetupFiles SetupPaths(const std::string& root);

// Writes the configuration and the rule under `root`, each file whole
// (written beside and renamed), making the directories it needs. False
// with `why`; a file already written stays.
bool WriteSetup(const std::string& root, const Config& config, const std::string& group, std::string& why);

}  // namespace kavusb
