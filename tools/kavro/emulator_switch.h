// kavro --emulator: kavro over the device emulator installed with it,
// whatever transport library the system's loader would find.
//
// The emulator's directory is found from kavro's own location
// (KAVRO_EMULATOR_FROM_BIN, relative), so an installation works from any
// prefix. How the library is made to take it as its transport differs per
// system, one implementation each: the POSIX library binds its transport
// while it loads, before main runs, so kavro replaces itself (exec) with a
// run of itself with the emulator's directory first on the loader's search
// path, so that signals, the exit status and the process a user started are
// the run's own; kavro.exe loads the library only after main has loaded the
// emulator's DLL (see emulator_switch_win32.cpp), and goes on.
#pragma once

#include <optional>
#include <vector>

namespace kavro {

inline constexpr char kEmulatorSwitch[] = "--emulator";

// `arguments` are kavro's own (argv[0] first), the switch taken out.
// Returns the exit status to end with after saying why there is no run over
// the emulator, or nullopt when this process itself goes on.
std::optional<int> UseInstalledEmulator(const std::vector<char*>& arguments);

}  // namespace kavro
