#include <cstdio>

#include "emulator_switch.h"
#include "kavro_commands.h"

namespace kavro {

// Windows looks for KavUSB20.dll beside the program before anywhere a
// search path could put first, so no switch can choose it reliably: the
// emulator's DLL is placed there instead.
int RunOverInstalledEmulator(int, char**) {
  std::fprintf(stderr,
               "kavro: %s: not offered on Windows; copy the emulator's KavUSB20.dll beside kavro.exe instead\n",
               kEmulatorSwitch);
  return kExitUsage;
}

}  // namespace kavro
