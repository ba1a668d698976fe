// What kavro's Windows files share: where loaded modules came from, and
// the system's words for an error code.
#pragma once

#include <windows.h>

#include <string>

namespace kavro {

// The file a loaded module came from; kavro.exe itself for nullptr. Empty
// when the system does not say.
std::string ModuleFile(HMODULE module);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// The system's text for a GetLastError() code, without the final period.
std::string SystemText(DWORD error);

}  // namespace kavro
