// What kavro's Windows files share: where loaded modules came from, and
// (from the tools' common library) the system's words for an error code.
#pragma once

#include <windows.h>

#include <string>

#include "system_text_win32.h"  // SystemText

namespace kavro {

// The file a loaded module came from; kavro.exe itself for nullptr. Empty
// when the system does not say.
std::string ModuleFile(HMODULE module);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

}  // namespace kavro
