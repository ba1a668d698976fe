// kavemu usb -- COMMAND [ARGS...]: runs COMMAND with the emulated device
// attached as a USB device, and exits with COMMAND's status.
#pragma once

namespace CLI {
class App;
}

namespace kavemu::usb {

// Adds the subcommand to kavemu; when it is chosen, parsing runs COMMAND
// and the process ends with its status.
void RegisterCommand(CLI::App& app);

}  // namespace kavemu::usb
