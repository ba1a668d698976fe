// kavro --emulator: kavro over the device emulator installed with it,
// whatever transport library the system's loader would find.
//
// The emulator's directory is found from kavro's own location
// (KAVRO_EMULATOR_FROM_BIN, relative), so an installation works from any
// prefix. How the library is made to take it as its transport differs per
// system, one implementation each: the POSIX library binds its transport
// while it loads, before main runs, so kavro runs itself again with the
// emulator's directory first on the loader's search path; kavro.exe loads
// the library only after main has loaded the emulator's DLL (see
// emulator_switch_win32.cpp), and goes on.
#pragma once

#include <optional>

namespace kavro {

inline constexpr char kEmulatorSwitch[] = "--emulator";

// argv[1] is the switch. Returns the exit status to end with: that of the
// run over the emulator, or kExitFailed after saying why there is none. Or
// nullopt when this process itself goes on over the emulator.
std::optional<int> UseInstalledEmulator(int argc, char** argv);

}  // namespace kavro
