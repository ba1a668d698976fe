// Plays a process that uses the device emulator's control interface alone,
// without the library: the emulator (libKavUSB20.so, found through
// LD_LIBRARY_PATH) opens the emulated device at the first step that needs
// it. Each step prints one line, which the test reads:
//
//   setkey=N   KavEmu_SetKey(N)       -> "setkey <rc>"
//   controls   KavEmu_GetControls     -> "controls <rc> key <key> led <led>"
//   stats      KavEmu_GetStats        -> "stats <rc> frame <lastFrame>"
//   wait       print "wait", then wait for a line (or the end) on stdin
//
// <rc> is KAVEMU_OK (0) or a negative KAVEMU_E code; what the emulator
// says on stderr is the test's to read.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "../../../emulator/include/kavemu.h"
#include "child_support.h"

using kavtest::child::Say;

namespace {

template <class Fn>
Fn Entry(void* emulator, const char* name) {
  return reinterpret_cast<Fn>(dlsym(emulator, name));
}

}  // namespace

int main(int argc, char** argv) {
  void* emulator = dlopen("libKavUSB20.so", RTLD_NOW | RTLD_LOCAL);
  if (emulator == nullptr) {
    Say("load failed: %s", dlerror());
    return 3;
  }
  const auto setKey = Entry<int(KAVEMU_CALL*)(int)>(emulator, "KavEmu_SetKey");
  const auto getControls = Entry<int(KAVEMU_CALL*)(KavEmuControls*)>(emulator, "KavEmu_GetControls");
  const auto getStats = Entry<int(KAVEMU_CALL*)(KavEmuStats*)>(emulator, "KavEmu_GetStats");
  if (setKey == nullptr || getControls == nullptr || getStats == nullptr) {
    Say("load failed: libKavUSB20.so is not the device emulator");
    return 3;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step.rfind("setkey=", 0) == 0) {
      Say("setkey %d", setKey(std::atoi(step.c_str() + 7)));
    } else if (step == "controls") {
      KavEmuControls controls{};
      const int rc = getControls(&controls);
      Say("controls %d key %u led %u", rc, controls.key, controls.led);
    } else if (step == "stats") {
      KavEmuStats stats{};
      const int rc = getStats(&stats);
      Say("stats %d frame %u", rc, stats.lastFrame);
    } else if (step == "wait") {
      Say("wait");
      std::string line;
      kavtest::child::ReadCommand(line);
    } else {
      Say("unknown step %s", step.c_str());
      return 2;
    }
  }
  return 0;
}
