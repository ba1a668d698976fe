// kavemu usb where umockdev was not found at build time: it says so.
#include <CLI/CLI.hpp>

#include <cstdlib>

#include "command_line.h"
#include "kavemu_usb.h"

namespace kavemu::usb {

void RegisterCommand(CLI::App& app) {
  CLI::App* usb = app.add_subcommand("usb", "Run COMMAND with the emulated device attached as a USB device");
  usb->allow_extras();
  usb->callback([] {
    std::exit(kavro::ReportError(kavro::kExitFailed, "usb: this kavemu was built without umockdev (libumockdev-dev)"));
  });
}

}  // namespace kavemu::usb
