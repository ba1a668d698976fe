/*
 * Gathers what the user is told about attached devices and about the setup. ListDevices opens each
 * device briefly, describes it and compares it with the Config. CheckSetup loads the
 * configuration, picks a device from that list and adds its findings in a fixed order:
 * configuration, device, layout, access. A failed configuration or device ends the run, because
 * the later findings need both; a wrong layout does not, because access can be judged without it.
 */
#include "usb_inspect.h"

#include <filesystem>

#include "usb_platform.h"

namespace kavusb {
namespace {

std::string Place(const DeviceInfo& d) {
  return d.busPath + " (bus " + std::to_string(d.bus) + " device " + std::to_string(d.address) + ")";
}

std::string Wanted(const Config& c) {
  std::string text = IdText(c.vendorId, c.productId);
  if (!c.serial.empty()) text += " with serial number " + c.serial;
  if (!c.busPath.empty()) text += " at " + c.busPath;
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
  return text;
}

// The node is tried first, so a user who can open it by other means than the group passes. Of the
// two failures, membership is reported first: a user outside the group whose node also lacks the
// rule is told to join, and learns of the rule on the next check.
Finding Access(const Config& config, const DeviceInfo& device) {
  const std::string node = platform::DeviceNodeText(device.bus, device.address);
  const std::string group = platform::DeviceGroup();
  const std::string user = platform::UserName();
  if (platform::MayOpenDeviceNode(device.bus, device.address)) return {"access", true, node + " is open to " + user, ""};
  if (!platform::InDeviceGroup())
    return {"access", false, node + " is not open to " + user + ", who is not in group " + group,
            "add " + user + " to group " + group + " (usermod -aG " + group + " " + user + ") and log in again"};
  return {"access", false, node + " is not open to group " + group,
          "install the device's udev rule (kavro usb setup " + IdText(config.vendorId, config.productId) +
              ", as root), then unplug and replug the device"};
}

}  // namespace

std::vector<ListedDevice> ListDevices(libusb_context* context, const Config& config) {
  std::vector<ListedDevice> result;
  libusb_device** list = nullptr;
  // A negative count is an error: the loop then does not run, there is no list to free, and the
  // result is empty.
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_handle* handle = nullptr;
    // A device that cannot be opened is still listed, with its ids, place and interfaces but empty
    // strings. A configured serial number then cannot match it.
    if (libusb_open(list[i], &handle) != 0) handle = nullptr;
    ListedDevice d{Describe(list[i], handle), false, {}};
    if (handle) libusb_close(handle);
    d.configured = MatchesIdsAndPlace(config, d.info) && (config.serial.empty() || config.serial == d.info.serial);
    d.layoutProblems = LayoutProblems(config, d.info.interfaces);
    result.push_back(std::move(d));
  }
  // The 1 also drops the list's reference to each device; the results hold copies and no libusb
  // pointers.
  if (count >= 0) libusb_free_device_list(list, 1);
  return result;
}

std::vector<Finding> CheckSetup(libusb_context* context, const std::string& configFile) {
  std::vector<Finding> findings;
  Config config{};
  std::string why;
  std::error_code error;
  if (!LoadConfig(configFile, config, why)) {
    findings.push_back({"configuration", false, why, "mend " + configFile + " (kavro usb setup writes a good one)"});
    return findings;
  }
  // A missing file passes, since LoadConfig then leaves the defaults; the detail says which case
  // it was. The error_code overload of exists reports trouble without throwing.
  findings.push_back({"configuration", true,
                      std::filesystem::exists(configFile, error)
                          ? configFile + ": device " + Wanted(config)
                          : configFile + " does not exist: the emulated device's ids " + Wanted(config),
                      ""});

  const std::vector<ListedDevice> devices = ListDevices(context, config);
  // Points into `devices`, which must stay unchanged for as long as this is used.
  const ListedDevice* chosen = nullptr;
  std::string others;
  int matches = 0;
  for (const ListedDevice& d : devices) {
    if (d.configured && !chosen) chosen = &d;
    matches += d.configured;
    // Devices with the right ids but another place or serial number. If there are some, the advice
    // below changes from attaching a device to setting serial or bus_path.
    if (!d.configured && d.info.vendorId == config.vendorId && d.info.productId == config.productId)
      others += (others.empty() ? "" : ", ") + Place(d.info) +
                (d.info.serial.empty() ? "" : " serial " + d.info.serial);
  }
  if (!chosen) {
    findings.push_back({"device", false,
                        "no " + Wanted(config) + " is attached" +
                            (others.empty() ? "" : "; with these ids there is " + others),
                        others.empty() ? "attach it; kavro usb list shows what is attached, and kavro usb setup "
                                         "VVVV:PPPP (as root) configures other ids"
                                       : "set serial or bus_path in " + configFile + " to the device's"});
    return findings;
  }
  std::string detail = Wanted(config) + " at " + Place(chosen->info);
  // The chosen device is counted in `matches`, so three matches read "2 more match".
  if (matches > 1) detail += "; " + std::to_string(matches - 1) + " more match, and the first is used";
  findings.push_back({"device", true, detail, ""});
  if (!chosen->layoutProblems.empty()) {
    findings.push_back({"layout", false, Joined(chosen->layoutProblems),
                        "describe the device's interface and endpoints in " + configFile +
                            " (interface, endpoints); kavro usb list shows them"});
  } else {
    findings.push_back(
        {"layout", true, "interface " + std::to_string(config.interface) + " has the six bulk endpoints", ""});
  }
  findings.push_back(Access(config, chosen->info));
  return findings;
}

}  // namespace kavusb
