#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "system.h"
#include "system_win32.h"

namespace kavro {
namespace {

// The library's file, loaded by name as the delay-load helper would: from
// kavro.exe's own directory first.
constexpr char kLibraryFile[] = "Kav4600u.dll";
// The name the library loads its transport by.
constexpr char kTransportFile[] = "KavUSB20.dll";
// What the library needs of it (kavusb20.h).
constexpr const char* kTransportEntries[] = {"Ex_ReadData", "Ex_WriteData", "Ex_Vender_ScanOrPrint", "Ex_Vender_Read"};

std::atomic<int> gInterrupts{0};
std::function<void(int)> gInterrupted;

// Runs on a thread the system starts for the event; TRUE keeps the default
// (the end of the process) from running.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const int count = gInterrupts.fetch_add(1, std::memory_order_relaxed) + 1;
  if (gInterrupted) gInterrupted(count);
  return TRUE;
}

}  // namespace

std::string ModuleFile(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int LoadDeviceLibrary() {
  // Kept loaded for the life of the process, as a library linked the usual
  // way would be.
  if (LoadLibraryA(kLibraryFile) != nullptr) return kExitOk;
  const DWORD error = GetLastError();
  // The library refuses to load when its attach fails: for a transport
  // without all four entry points, or without its device lock. A transport
  // already loaded here is the emulator that --emulator checked.
  if (error == ERROR_DLL_INIT_FAILED) {
    const std::string what = std::string(kLibraryFile) + " refused to load: " + SystemText(error);
    if (GetModuleHandleA(kTransportFile) != nullptr)
      return ReportError(kExitFailed, what, {"its transport is complete, so it could not create or open its device lock"});
    std::vector<std::string> hint{"it refuses to load when the transport library it finds lacks one of its four entry "
                                  "points, or when it cannot create or open its device lock"};
    for (std::string& line : TransportHint()) hint.push_back(std::move(line));
    return ReportError(kExitFailed, what, hint);
  }
  return ReportError(kExitFailed, std::string("cannot load ") + kLibraryFile + ": " + SystemText(error),
                     {std::string("kavro.exe needs the library beside it, in ") + DirectoryOf(ModuleFile(nullptr))});
}

std::string UserConfigDirectory() {
  const char* appData = std::getenv("APPDATA");
  return appData != nullptr && appData[0] != '\0' ? std::string(appData) + "\\kavro" : std::string();
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void CountInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptCount() { return gInterrupts.load(std::memory_order_relaxed); }

void WatchInterrupts(std::function<void(int count)> interrupted) {
  gInterrupted = std::move(interrupted);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Console events arrive on a thread of their own, never on a thread that is
// inside the library.
void KeepInterruptsOffThisThread() {}

EmulatorControl LoadedEmulator() {
  EmulatorControl control;
  // Only the transport already loaded, never a new one.
  HMODULE transport = GetModuleHandleA(kTransportFile);
  if (transport == nullptr) return control;
  auto* address = reinterpret_cast<void*>(GetProcAddress(transport, "KavEmu_GetProfile"));
  control.getProfile = reinterpret_cast<decltype(control.getProfile)>(address);
  return control;
}

bool TransportLoaded() { return GetModuleHandleA(kTransportFile) != nullptr; }

std::string LoadedTransportPath() {
  HMODULE transport = GetModuleHandleA(kTransportFile);
  char path[MAX_PATH] = {};
  const DWORD n = transport != nullptr ? GetModuleFileNameA(transport, path, MAX_PATH) : 0;
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

std::string ProgramDirectory() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string file(path, n > 0 && n < MAX_PATH ? n : 0);
  const std::size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::vector<std::string> TransportHint() {
  std::vector<std::string> lines;
  // By name: an operation's address may lead to kavro.exe's own stub of
  // the delay-loaded import.
  HMODULE library = GetModuleHandleA(kLibraryFile);
  const std::string libraryFile = library != nullptr ? ModuleFile(library) : std::string();
  if (HMODULE loaded = GetModuleHandleA(kTransportFile)) {
    lines.push_back("the library loaded its transport " + ModuleFile(loaded) +
                    ", which lacks one of the four entry points");
  } else {
    const std::string programDir = DirectoryOf(ModuleFile(nullptr));
    char systemDir[MAX_PATH] = {}, windowsDir[MAX_PATH] = {}, currentDir[MAX_PATH] = {};
    GetSystemDirectoryA(systemDir, sizeof systemDir);
    GetWindowsDirectoryA(windowsDir, sizeof windowsDir);
    GetCurrentDirectoryA(sizeof currentDir, currentDir);
    const char* path = std::getenv("PATH");
    lines.push_back("the library " + (libraryFile.empty() ? std::string(kLibraryFile) : libraryFile) +
                    " looked for its transport " + kTransportFile + " and did not find a usable one");
    lines.push_back(std::string("Windows searched the program's directory (") + programDir +
                    "), the system directory (" + systemDir + "), the Windows directory (" + windowsDir +
                    "), the current directory (" + currentDir + "), then the directories of PATH");
    // A file that is there but was not taken: say why Windows refused it.
    std::vector<std::string> dirs{programDir, systemDir, windowsDir, currentDir};
    for (std::string rest = path != nullptr ? path : ""; !rest.empty();) {
      const std::size_t semicolon = rest.find(';');
      if (semicolon != 0) dirs.push_back(rest.substr(0, semicolon));
      rest = semicolon == std::string::npos ? std::string() : rest.substr(semicolon + 1);
    }
    for (const std::string& dir : dirs) {
      const std::string candidate = dir + "\\" + kTransportFile;
      if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      HMODULE probe = LoadLibraryExA(candidate.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
      if (probe == nullptr) {
        lines.push_back("found " + candidate + " but Windows refused it: " + SystemText(GetLastError()));
        break;
      }
      std::string missing;
      for (const char* entry : kTransportEntries)
        if (GetProcAddress(probe, entry) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(entry);
      FreeLibrary(probe);
      lines.push_back("found " + candidate + (missing.empty() ? std::string(", which loads now: was it put there after kavro started?")
                                                              : ", which lacks " + missing + ": not a transport library"));
      break;
    }
  }
  lines.push_back("to use the device emulator installed with kavro: kavro --emulator <subcommand> ...");
  lines.push_back(std::string("for a real device: put its ") + kTransportFile + " beside kavro.exe, in " +
                  DirectoryOf(ModuleFile(nullptr)) + ", where Windows looks first");
  return lines;
}

std::vector<std::string> RefusedAttachHint() {
  return {"the library refused this process as it loaded, so every call fails: its own message says why (it is "
          "not about the transport)"};
}

}  // namespace kavro
