/*
 * Puts the emulated device into a umockdev testbed and moves it on and off the bus. Create() adds
 * the root hub and then the device; AddDevice() does the attaching both there and in Plug(). Each
 * attachment ties three things to the current address: the node's name, the socket path by which
 * clients are identified, and the sysfs description. The address therefore changes only while the
 * device is unplugged.
 */
#include "usb_testbed.h"

#include <cstdio>

#include "command_line.h"
#include "usb_descriptors.h"
#include "usb_layout.h"

namespace kavemu::usb {
namespace {

constexpr char kRootHubPath[] = "/sys/devices/usb1";
constexpr char kDevicePath[] = "/sys/devices/usb1/1-1";
constexpr unsigned kUsbDeviceMajor = 189;

std::string NodeName(std::uint8_t address) {
  char name[32];
  std::snprintf(name, sizeof name, "bus/usb/001/%03u", address);
  return name;
}

// A USB device as umockdev's text format describes one: its udev
// properties (E:), sysfs attributes (A:, with \n for the newline the
// kernel ends them with), descriptors (H:) and node (N:).
std::string Description(const char* path, std::uint8_t address, std::uint16_t vendor, std::uint16_t product,
                        const std::vector<std::uint8_t>& descriptors) {
  char ids[32];
  // PRODUCT has its ids in hex without leading zeros: the root hub's begin 1d6b/2.
  std::snprintf(ids, sizeof ids, "%x/%x/200", vendor, product);
  const std::string node = NodeName(address);
  const std::string number = std::to_string(address);
  char devnum[8];
  std::snprintf(devnum, sizeof devnum, "%03u", address);
  // Minor numbers of usbfs nodes: 128 per bus, bus 1 first.
  const std::string dev = std::to_string(kUsbDeviceMajor) + ":" + std::to_string(address - 1);
  // The P: line takes the path without its leading "/sys", hence the 4 characters skipped. For
  // address 2 the node is bus/usb/001/002 and dev is 189:1.
  return std::string("P: ") + (path + 4) + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
         "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" + devnum + "\nE: DEVNAME=/dev/" + node + "\nE: PRODUCT=" + ids +
         "\nA: busnum=1\\n\nA: devnum=" + number + "\\n\nA: dev=" + dev + "\\n\nA: speed=480\\n\n" +
         "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nH: descriptors=" + HexText(descriptors) + "\n";
}

}  // namespace

// Each early return destroys the partly built object, so the destructor must cope with a missing
// testbed or device.
std::unique_ptr<UsbTestbed> UsbTestbed::Create(std::string& why) {
  std::unique_ptr<UsbTestbed> t(new UsbTestbed);
  t->testbed_ = umockdev_testbed_new();
  if (!t->testbed_) {
    why = "umockdev cannot make a testbed";
    return nullptr;
  }
  GError* error = nullptr;
  const std::vector<std::uint8_t> hub = RootHubDescriptors();
  if (!umockdev_testbed_add_from_string(t->testbed_, Description(kRootHubPath, 1, 0x1d6b, 0x0002, hub).c_str(),
                                        &error)) {
    why = std::string("the root hub: ") + (error ? error->message : "not added");
    g_clear_error(&error);
    return nullptr;
  }
  t->device_ = std::make_unique<UsbfsDevice>(t->address_);
  if (!t->AddDevice(why)) return nullptr;
  return t;
}

bool UsbTestbed::AddDevice(std::string& why) {
  GError* error = nullptr;
  // The handler first, so that the node answers from the moment the device
  // shows.
  const std::string node = "/dev/" + NodeName(address_);
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  // Clients are matched to processes by this socket path, which contains the address, so it has to
  // be renewed at every attachment before a client can connect.
  device_->SetSocket(std::string(root) + "/ioctl" + node);
  g_free(root);
  if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), device_->handler(), &error)) {
    why = std::string("cannot attach to ") + node + ": " + (error ? error->message : "refused");
    g_clear_error(&error);
    return false;
  }
  // The sysfs attribute holds the device descriptor with the configuration directly after it, as
  // the kernel presents them.
  std::vector<std::uint8_t> descriptors = DeviceDescriptor();
  const std::vector<std::uint8_t> configuration = ConfigurationDescriptor();
  descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
  const std::string text = Description(kDevicePath, address_, KAV_USB_EMULATED_VENDOR_ID,
                                       KAV_USB_EMULATED_PRODUCT_ID, descriptors);
  if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
    why = std::string("the device: ") + (error ? error->message : "not added");
    g_clear_error(&error);
    return false;
  }
  // Announced last, so that a program reacting to the event finds the device in sysfs and its node
  // answering.
  umockdev_testbed_uevent(testbed_, kDevicePath, "add");
  plugged_ = true;
  return true;
}

void UsbTestbed::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  // Transfers in flight end with ESHUTDOWN before anyone hears of the removal. The event is sent
  // while the testbed still has the device, and address_ stays as it was, so the detach names the
  // right node.
  device_->Unplug();
  umockdev_testbed_uevent(testbed_, kDevicePath, "remove");
  umockdev_testbed_remove_device(testbed_, kDevicePath);
  umockdev_testbed_detach_ioctl(testbed_, ("/dev/" + NodeName(address_)).c_str(), nullptr);
}

void UsbTestbed::Plug() {
  if (plugged_) return;
  // Addresses 2 to 127; the root hub has 1.
  address_ = static_cast<std::uint8_t>(address_ >= 127 ? 2 : address_ + 1);
  // This starts a new generation in the handler: clients that opened the node before the
  // unplugging keep getting ENODEV, even when the address comes round again.
  device_->Plug(address_);
  std::string why;
  // On failure plugged_ stays false, so a later Plug() tries again at the next address.
  if (!AddDevice(why)) kavro::Notice("usb: the device cannot come back: " + why);
}

UsbTestbed::~UsbTestbed() {
  // The handler goes before the testbed that calls it; removing the
  // testbed removes its directory.
  if (testbed_ && plugged_) umockdev_testbed_detach_ioctl(testbed_, ("/dev/" + NodeName(address_)).c_str(), nullptr);
  device_.reset();
  if (testbed_) g_object_unref(testbed_);
}

}  // namespace kavemu::usb
