// kavro --emulator: kavro over the device emulator installed with it,
// whatever transport library the system's loader would find.
//
// The library binds its transport while it loads, before main runs, so the
// choice cannot be made inside this process: kavro runs itself again, with
// the emulator's directory first on the loader's search path, and waits for
// that run. The emulator's directory is found from kavro's own location
// (KAVRO_EMULATOR_FROM_BIN, relative), so an installation works from any
// prefix. One implementation per system.
#pragma once

namespace kavro {

inline constexpr char kEmulatorSwitch[] = "--emulator";

// argv[1] is the switch: runs "kavro argv[2]..." over the installed
// emulator and returns its exit status (kExitFailed when it cannot run).
int RunOverInstalledEmulator(int argc, char** argv);

}  // namespace kavro
