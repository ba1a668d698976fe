// kavro usb where the USB transport is not built (no libusb-1.0): it says so.
#include "command_line.h"
#include "command_table.h"

namespace kavro {

void AddUsbCommands(CommandTable& table) {
  CLI::App* usb = table.Add(table.App(), "usb", "The USB device of the USB transport (not built here)", [] {
    return ReportError(kExitFailed, "usb: this kavro was built without the USB transport (libusb-1.0)");
  });
  usb->allow_extras();
}

}  // namespace kavro
