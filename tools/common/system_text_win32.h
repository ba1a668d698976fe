// The system's words for a Windows error code, for every tool's messages.
#pragma once

#include <windows.h>

#include <string>

namespace kavro {

// The system's text for a GetLastError() code, without the final period.
std::string SystemText(DWORD error);

}  // namespace kavro
