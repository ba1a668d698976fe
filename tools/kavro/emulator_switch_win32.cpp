// kavro --emulator on Windows: the emulator's DLL loaded from its full path
// before the library.
//
// kavro.exe delay-loads Kav4600u.dll: the library is loaded only after this
// has run (LoadDeviceLibrary, in main). As it loads, the library loads its
// transport by the bare name KavUSB20.dll, and Windows answers a bare name
// that is already loaded in the process with that module, without
// searching. So the emulator loaded here is the transport the library
// takes, even where a real KavUSB20.dll lies beside kavro.exe.
#include <windows.h>

#include <string>

#include "command_line.h"
#include "emulator_switch.h"
#include "system_win32.h"

namespace kavro {

std::optional<int> UseInstalledEmulator(const std::vector<char*>&) {
  const std::string program = ModuleFile(nullptr);
  if (program.empty())
    return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": cannot find kavro's own file: " +
                                        SystemText(GetLastError()));
  std::string relative = DirectoryOf(program) + "\\" + KAVRO_EMULATOR_FROM_BIN + "\\KavUSB20.dll";
  for (char& c : relative)
    if (c == '/') c = '\\';
  char full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameA(relative.c_str(), sizeof full, full, nullptr);
  const std::string emulator = length > 0 && length < sizeof full ? std::string(full, length) : relative;

  // With its own directory searched for what it needs, as a program's DLLs
  // are.
  HMODULE module = LoadLibraryExA(emulator.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr)
    return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": no emulator installed with this kavro (" +
                                        emulator + ": " + SystemText(GetLastError()) + ")");
  // Only the emulator has the control interface of kavemu.h.
  if (GetProcAddress(module, "KavEmu_GetProfile") == nullptr) {
    FreeLibrary(module);
    return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": " + emulator +
                                        " is a transport library but not the device emulator");
  }
  // Kept loaded: the library takes it over as its transport.
  return std::nullopt;
}

}  // namespace kavro
