// The Windows platform layer as the library's entry point (entry_win32.cpp)
// reaches it. The layers above never use it: they reach the system through
// the Platform that the attach hands them.
#pragma once

#include "platform/platform.h"

namespace kav::win32 {

// The platform of this process, which lives as long as the DLL is mapped.
Platform& ThisPlatform();

}  // namespace kav::win32
