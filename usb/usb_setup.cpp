/*
 * Turns a device configuration into two files under a chosen root: the configuration text and a
 * udev rule for the device's node. WriteSetup takes both target paths from SetupPaths, builds the
 * texts, and passes each to WriteWhole, which replaces the target by a rename. ParseIds stands
 * apart from that path and reads the two ids from text. No state is kept between calls.
 */
#include "usb_setup.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "usb_platform.h"

namespace kavusb {
namespace {

// Exactly four digits of either case, so the value always fits 16 bits: "1a2B" runs through 1, 26,
// 418 to 6699 (0x1a2b). `value` is untouched on failure.
bool HexWord(const std::string& text, std::uint16_t& value) {
  if (text.size() != 4) return false;
  unsigned v = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  value = static_cast<std::uint16_t>(v);
  return true;
}

bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string& why) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    why = "cannot make " + path.parent_path().string() + ": " + error.message();
    return false;
  }
  const std::filesystem::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late write error such as a full disk shows in the check
    // below, before the old file is replaced.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      why = "cannot write " + temporary.string();
      return false;
    }
  }
  using std::filesystem::perms;
  std::filesystem::permissions(temporary, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                               error);
  // The temporary lies in the target's own directory, so the rename stays within one file system
  // and readers meet the old or the new file, not a partial one.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    why = "cannot put " + path.string() + " in place: " + error.message();
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

// `vendorId` may already be set when the product half fails, so use the two only on true.
bool ParseIds(const std::string& text, std::uint16_t& vendorId, std::uint16_t& productId) {
  const std::size_t colon = text.find(':');
  return colon != std::string::npos && HexWord(text.substr(0, colon), vendorId) &&
         HexWord(text.substr(colon + 1), productId);
}

std::string UdevRule(const Config& config, const std::string& group) {
  char ids[96];
  // udev compares text, and sysfs shows ids as four lowercase hex digits, hence the zero padding.
  std::snprintf(ids, sizeof ids, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\"", config.vendorId,
                config.productId);
  std::string match = ids;
  // Without a serial the rule matches every device with these ids.
  if (!config.serial.empty()) match += ", ATTR{serial}==\"" + config.serial + "\"";
  return "# The Kav4600u device " + IdText(config.vendorId, config.productId) + ": its USB node for group " +
         group + ", the users of the device.\n" + "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + match +
         ", GROUP=\"" + group + "\", MODE=\"0660\"\n";
}

SetupFiles SetupPaths(const std::string& root) {
  const std::filesystem::path base(root.empty() ? "/" : root);
  // Joining an absolute path would discard `base`, so its leading slash is dropped first: root
  // "/tmp/x" gives "/tmp/x/etc/udev/rules.d/60-kav4600u.rules".
  return SetupFiles{(base / std::filesystem::path(platform::kDefaultConfigFile).relative_path()).string(),
                    (base / std::filesystem::path(kRuleDirectory).relative_path() / kRuleFile).string()};
}

bool WriteSetup(const std::string& root, const Config& config, const std::string& group, std::string& why) {
  const SetupFiles files = SetupPaths(root);
  const std::string header =
      "# The USB device of the Kav4600u transport (libKavUSB20.so), written by kavro usb setup.\n"
      "# Keys: vendor_id, product_id, serial, bus_path, interface, endpoints (pipes 0 to 5),\n"
      "# recover_request, reset_request, status_request.\n";
  // The rule is not attempted if the configuration fails, so `why` tells of the first failure.
  return WriteWhole(files.config, header + ConfigText(config), why) &&
         WriteWhole(files.rule, UdevRule(config, group), why);
}

}  // namespace kavusb
