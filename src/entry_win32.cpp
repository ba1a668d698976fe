// Load and unload of Kav4600u.dll: the process attach and detach, and the
// thread notifications, through the DLL's entry point.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform_win32.h"
#include "process/lifecycle.h"

namespace kav {
namespace {

// Detach work follows only an attach that succeeded. When DllMain refuses
// the attach, the C runtime's entry point still calls it once more with
// DLL_PROCESS_DETACH before the image is unmapped; that call must not undo
// what never happened.
bool attachSucceeded = false;

bool Attach(ModuleHandle self) noexcept {
  try {
    return ProcessAttach(win32::ThisPlatform(), self).ok;
  } catch (...) {
    return false;
  }
}

}  // namespace
}  // namespace kav

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  const kav::ModuleHandle self = instance;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      kav::attachSucceeded = kav::Attach(self);
      return kav::attachSucceeded ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      if (kav::attachSucceeded) {
        kav::attachSucceeded = false;
        kav::ProcessDetach(self);
      } else {
        kav::ThreadNotify(self);  // only records the module handle
      }
      return TRUE;
    default:  // DLL_THREAD_ATTACH, DLL_THREAD_DETACH
      kav::ThreadNotify(self);
      return TRUE;
  }
}
