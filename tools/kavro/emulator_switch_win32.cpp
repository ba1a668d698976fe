#include <string>

#include "command_line.h"
#include "emulator_switch.h"

namespace kavro {

// Windows looks for KavUSB20.dll beside the program before anywhere a
// search path could put first, so no switch can choose it reliably: the
// emulator's DLL is placed there instead.
int RunOverInstalledEmulator(const std::vector<char*>&) {
  return ReportError(kExitUsage, std::string(kEmulatorSwitch) +
                                     ": not offered on Windows; copy the emulator's KavUSB20.dll beside kavro.exe "
                                     "instead");
}

}  // namespace kavro
