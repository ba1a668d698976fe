// kavro --emulator: kavro over the device emulator installed with it,
// whatever transport library the system's loader would find.
//
// The library binds its transport while it loads, before main runs, so the
// choice cannot be made inside this process: kavro replaces itself (exec)
// with a run of itself with the emulator's directory first on the loader's
// search path, so that signals, the exit status and the process a user
// started are the run's own. The emulator's directory is found from kavro's
// own location (KAVRO_EMULATOR_FROM_BIN, relative), so an installation works
// from any prefix. One implementation per system.
#pragma once

#include <vector>

namespace kavro {

inline constexpr char kEmulatorSwitch[] = "--emulator";

// Replaces this process with kavro run with `arguments` (argv[0] first, the
// switch taken out) over the installed emulator. Returns only when it
// cannot, with the exit status after the failure was reported.
int RunOverInstalledEmulator(const std::vector<char*>& arguments);

}  // namespace kavro
