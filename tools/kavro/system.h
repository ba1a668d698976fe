// What kavro needs of the operating system beyond the library: the library
// loaded, where the user's settings live, whether a stream is a terminal, Ctrl-C, the
// emulator's control interface in the transport the library loaded, where
// the loader looked for that transport, and who may use the device. One
// implementation per system (system_posix.cpp, system_win32.cpp).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kavemu.h"

namespace kavro {

// The directory for kavro's own settings file ($XDG_CONFIG_HOME/kavro or
// ~/.config/kavro; %APPDATA%\kavro on Windows); empty when the system names
// none.
std::string UserConfigDirectory();

bool IsTerminal(std::FILE* stream);

// From here on Ctrl-C (and SIGTERM on POSIX) only counts: the capture loop
// looks at the count and decides what to do. Before this call the system's
// default applies, which ends the process at once.
void CountInterrupts();
int InterruptCount();

// Ctrl-C (and SIGTERM on POSIX) counted as above, and each also handed to
// `interrupted` on a thread of its own, outside any signal handler, with the
// count so far: for a window's loop, which sleeps in the window system's
// wait and must be woken. Call it before other threads start (POSIX: they
// inherit the mask that keeps the signals for that thread).
void WatchInterrupts(std::function<void(int count)> interrupted);

// For a thread that calls into the library: interrupts go to the other
// threads, so that no wait inside the library or the transport is broken off
// by a signal handler.
void KeepInterruptsOffThisThread();

// Makes sure the library is loaded before kavro first calls it. On POSIX the
// loader loaded it with kavro. kavro.exe loads Kav4600u.dll late, on
// purpose, so that --emulator can put the transport in place first (the
// library is delay-loaded: tools/kavro/CMakeLists.txt), and loads it here.
// kExitOk, or the exit status after saying why the library did not load.
int LoadDeviceLibrary();

// The emulator's control functions, looked up in the transport library that
// this process has loaded (the library loads it by name while it attaches).
// Null members when the transport is not loaded or is not the emulator.
struct EmulatorControl {
  int(KAVEMU_CALL* getProfile)(KavEmuProfile*) = nullptr;
  explicit operator bool() const { return getProfile != nullptr; }
};
EmulatorControl LoadedEmulator();

// Whether the transport library is loaded in this process at all. When it is
// not, the library's attach could not load it, and initialising would only
// try the same search again (and on Windows stop at a message box).
bool TransportLoaded();

// The file of the transport library this process loaded; empty when none
// is loaded. A program started with the same environment loads the same.
std::string LoadedTransportPath();

// The directory of kavro's own file, links resolved.
std::string ProgramDirectory();

// Lines (without "kavro: " and newline) saying which file the library looked
// for as its transport, where the loader searched for it, why what it found
// was not used, and how to run over the emulator or a real transport.
std::vector<std::string> TransportHint();

// Lines for a library that refused this process as it loaded for its
// machine-wide state (not for its transport): where it said why, and
// whether this user is one the device is shared with.
std::vector<std::string> RefusedAttachHint();

}  // namespace kavro
