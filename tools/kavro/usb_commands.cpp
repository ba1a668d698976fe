// kavro usb: the USB side of the device, for the USB transport (usb/):
// the devices attached, whether the configured one can be used, and its
// configuration and udev rule written for a real device. The work is the
// USB transport's tools library (usb_inspect.h, usb_setup.h); these show it.
// None of them needs the library or the device's protocol.
#include <libusb.h>

#include <memory>
#include <string>
#include <vector>

#include "answer.h"
#include "command_line.h"
#include "command_table.h"
#include "text.h"
#include "usb_inspect.h"
#include "usb_platform.h"
#include "usb_setup.h"

namespace kavro {
namespace {

// Pads to two digits: endpoint address 2 becomes 0x02 and 129 becomes 0x81.
std::string Hex8(unsigned value) { return Format("0x%02x", value); }

// The separator goes in front of a line once text holds something, so {"a", "b"} gives "a; b" with
// nothing trailing, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// Gives an array even for a device without interfaces, so a script finds [] where the text answer
// says "none".
nlohmann::json InterfacesJson(const std::vector<kavusb::InterfaceInfo>& interfaces) {
  nlohmann::json list = nlohmann::json::array();
  for (const kavusb::InterfaceInfo& i : interfaces) {
    nlohmann::json endpoints = nlohmann::json::array();
    // Bit 7 of a USB endpoint address is its direction as seen from the host: 0x81 is endpoint 1
    // in, 0x02 is endpoint 2 out. The address is printed whole, with that bit still in it.
    for (const kavusb::EndpointInfo& e : i.endpoints)
      endpoints.push_back({{"address", Hex8(e.address)},
                           {"type", kavusb::TransferTypeName(e.type)},
                           {"direction", (e.address & 0x80) ? "in" : "out"},
                           {"max_packet_size", e.maxPacketSize}});
    list.push_back({{"number", i.number}, {"alternate", i.alternate}, {"class", Hex8(i.interfaceClass)},
                    {"endpoints", endpoints}});
  }
  return list;
}

// The first interface stands on the field's own line; the later ones start new lines indented by
// two spaces, so that they do not look like fields of the answer.
std::string InterfacesText(const std::vector<kavusb::InterfaceInfo>& interfaces) {
  std::string text;
  for (const kavusb::InterfaceInfo& i : interfaces) text += (text.empty() ? "" : "\n  ") + kavusb::InterfaceText(i);
  return text.empty() ? "none" : text;
}

// libusb for one command; false after the failure was reported.
struct Usb {
  // Null until Start succeeds, which is how the destructor knows whether there is something to
  // end. The object owns the context, so it must outlive whatever uses it.
  libusb_context* context = nullptr;
  // The check matters because libusb takes a null context to mean its default one, which this
  // object did not start.
  ~Usb() {
    if (context) libusb_exit(context);
  }
  bool Start(const char* what) {
    const int rc = libusb_init(&context);
    if (rc == 0) return true;
    // Whatever libusb_init left there must not reach libusb_exit in the destructor.
    context = nullptr;
    ReportError(kExitFailed, std::string(what) + ": libusb cannot start: " + libusb_strerror(rc));
    return false;
  }
};

// The configuration the transport of this process would read; false after
// the failure was reported.
bool Configured(const char* what, kavusb::Config& config) {
  // LoadConfig explains a failure in why; the command's name goes in front, so that the message
  // says which command stopped.
  std::string why;
  if (kavusb::LoadConfig(kavusb::platform::ConfigFile(), config, why)) return true;
  ReportError(kExitFailed, std::string(what) + ": " + why);
  return false;
}

int List() {
  kavusb::Config config{};
  Usb usb;
  // The configuration comes first: with a broken one the right-hand side is not evaluated and
  // libusb is not started. Whichever step failed has already reported its reason, so only the
  // status is left to return.
  if (!Configured("usb list", config) || !usb.Start("usb list")) return kExitFailed;
  bool first = true;
  for (const kavusb::ListedDevice& d : kavusb::ListDevices(usb.context, config)) {
    const kavusb::DeviceInfo& i = d.info;
    // The layout is compared only where the ids are the configured ones.
    const bool configuredIds = i.vendorId == config.vendorId && i.productId == config.productId;
    // Three outcomes: null for a device with other ids, "matches" when no problem was found, and
    // "differs: a; b" when the problems were a and b. Null keeps "not compared" apart from
    // "compared and fine"; the text answer shows it as "-".
    const nlohmann::json layout = !configuredIds            ? nlohmann::json(nullptr)
                                  : d.layoutProblems.empty() ? nlohmann::json("matches")
                                                             : nlohmann::json("differs: " + Joined(d.layoutProblems));
    Answer answer;
    // An empty line goes between two devices, not before the first one or after the last.
    if (!first) answer.TextOnly("");
    first = false;
    // An empty serial has two causes, which the text tells apart: "none" when the device was
    // opened and has no number, "not read" when it could not be opened. The JSON value is the bare
    // string in both cases.
    answer.Field("bus_path", i.busPath)
        .Field("bus", i.bus)
        .Field("device", i.address)
        .Field("id", kavusb::IdText(i.vendorId, i.productId))
        .Field("serial", i.serial, i.opened ? (i.serial.empty() ? "none" : i.serial) : "not read: cannot open the device")
        .Field("product", i.product, i.product.empty() ? "-" : i.product)
        .Field("configured", d.configured, d.configured ? "yes" : "no")
        .Field("layout", layout, layout.is_null() ? "-" : layout.get<std::string>())
        .Field("interfaces", InterfacesJson(i.interfaces), InterfacesText(i.interfaces));
    answer.Print();
  }
  // Having no device attached is no failure: nothing is printed and the status is still kExitOk.
  return kExitOk;
}

// Hands the configuration's path to CheckSetup and does not load it through Configured, so that
// the state of that file can be one of the findings and does not end the command early.
int Check() {
  Usb usb;
  if (!usb.Start("usb check")) return kExitFailed;
  bool ok = true;
  Answer answer;
  for (const kavusb::Finding& f : kavusb::CheckSetup(usb.context, kavusb::platform::ConfigFile())) {
    // Once false, ok stays false, while the loop goes on: later findings are still shown after a
    // failed one, and the exit status covers them together.
    ok = ok && f.ok;
    nlohmann::json value{{"ok", f.ok}, {"detail", f.detail}};
    if (!f.ok) value["fix"] = f.fix;
    answer.Field(f.what, value, f.ok ? "ok: " + f.detail : "FAILED: " + f.detail + "\n  fix: " + f.fix);
  }
  answer.Print();
  return ok ? kExitOk : kExitFailed;
}

// The options of usb setup are parsed into this object after AddUsbCommands has returned, so it is
// held by a shared pointer there. The default root means the running system.
struct SetupArguments {
  std::string ids;
  std::string serial;
  std::string root = "/";
};

// Checks the arguments, then the right to write, and only then writes, so a mistake in the ids or
// the serial number leaves the system untouched. Wrong arguments give kExitUsage, the rest
// kExitFailed.
int Setup(const SetupArguments& a) {
  // Starts from the defaults and not from a configuration already in place: what the command line
  // does not set takes its default value.
  kavusb::Config config = kavusb::DefaultConfig();
  // Fills both ids at once: 04b4:1003 gives vendor 0x04b4 and product 0x1003.
  if (!kavusb::ParseIds(a.ids, config.vendorId, config.productId))
    return ReportError(kExitUsage, "usb setup: '" + a.ids + "' is not VVVV:PPPP (four hex digits each, as 04b4:1003)");
  // An empty serial number means no restriction to one device, so it skips the shape check.
  if (!a.serial.empty() && !kavusb::SerialShaped(a.serial))
    return ReportError(kExitUsage,
                       "usb setup: the serial number must be printable, without spaces, quotes or backslashes");
  config.serial = a.serial;
  // Only the default root demands an administrator. With another directory the file system
  // decides, and a refusal comes back through WriteSetup.
  if (a.root == "/" && !kavusb::platform::Administrator())
    return ReportError(kExitFailed, "usb setup: writing into /etc takes root: run it as root, or give --root DIR");
  std::string why;
  if (!kavusb::WriteSetup(a.root, config, kavusb::platform::DeviceGroup(), why))
    return ReportError(kExitFailed, "usb setup: " + why);
  const kavusb::SetupFiles files = kavusb::SetupPaths(a.root);
  Answer answer;
  answer.Field("configuration", files.config).Field("udev_rule", files.rule);
  // The advice on reloading rules fits only the running system, not a tree under --root. The
  // vendor id is printed as four hex digits without 0x, the way the idVendor attribute is written,
  // so 0x04b4 becomes 04b4.
  if (a.root == "/")
    answer.TextOnly(std::string("the rule applies when the device is next attached; at once after: udevadm control "
                                "--reload-rules && udevadm trigger --subsystem-match=usb --attr-match=idVendor=") +
                    Format("%04x", config.vendorId));
  answer.Print();
  return kExitOk;
}

}  // namespace

void AddUsbCommands(CommandTable& table) {
  CLI::App* usb = table.AddGroup(table.App(), "usb", "The USB device of the USB transport: list, check, setup");
  table.Add(*usb, "list", "Show the attached USB devices, marking the one the USB transport would use", List);
  table.Add(*usb, "check", "Say whether the configured USB device can be used, and what to do where not", Check);
  // The parser keeps references to these members and fills them later. The callback's copy of the
  // pointer keeps them alive after this function returns, which a local object would not.
  auto setup = std::make_shared<SetupArguments>();
  CLI::App* sub = table.Add(*usb, "setup",
                            "Configure a real device's ids and install its udev rule for the device group (as root)",
                            [setup] { return Setup(*setup); });
  sub->add_option("ids", setup->ids, "The device's vendor and product id, VVVV:PPPP")->required();
  sub->add_option("--serial", setup->serial, "Only the device with this serial number");
  sub->add_option("--root", setup->root, "Write under this directory instead of / (for a package or a test)");
}

}  // namespace kavro
