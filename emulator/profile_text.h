// Profile files: "key = value" lines that set fields of the device profile
// (profile_fields.h) and the pacing. The emulator reads them (KAVEMU_PROFILE,
// KavEmu_LoadProfileFile) and so does the kavemu tool (profile --file),
// each with this code, by the rules every file the tools take follows: a
// size limit, no directory, numbers in decimal or 0x hex and never octal.
#pragma once

#include <cstddef>
#include <string>

#include "kavemu.h"

namespace kavemu {

// A profile is a few lines; more than this is not one.
inline constexpr std::size_t kMaxProfileBytes = 64 * 1024;

// Applies the lines to profile and pacing (0 off, 1 on; left as it is when
// no line sets it). A file that sets nothing is refused: it was surely not
// the one meant. False with why naming the line, or the size the profile
// would have, at the first thing it cannot take; profile and pacing are then
// unchanged.
bool ApplyProfileText(const std::string& text, KavEmuProfile& profile, int& pacing, std::string& why);

// The file's text, or false with why naming the file. "-" is a file of that
// name here: only the tool, which has a stdin to read, takes it as stdin.
bool ReadProfileFile(const std::string& path, std::string& text, std::string& why);

}  // namespace kavemu
