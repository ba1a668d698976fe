// The POSIX platform layer as the library's load and unload notifications
// (entry_posix.cpp) reach it. The layers above never use these: they reach
// the system through the Platform that the attach hands them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kav::posix {

// The platform of this process, made at the first call (which may throw
// std::bad_alloc) and never destroyed.
Platform& ThisPlatform();

// What a refused attach can add about a machine-wide object it could not
// use (its owner, its mode, the fix); empty when there is nothing to add.
std::string RefusalDetail();

// The library's own module: the base address of its loaded image.
ModuleHandle OwnModule();

// The calling process's id, which tells the process that attached from a
// child it made with fork().
long CurrentProcess();

// Writes text to stderr in as few writes as the system allows (one, for a
// line), so that lines of concurrent processes do not interleave.
void WriteToStderr(const char* text, std::size_t length);

}  // namespace kav::posix
